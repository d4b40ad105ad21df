// This computer's network name, as the system reports it.
#pragma once

#include <string>

namespace os {

// Empty when the system has none to give.
std::string host_name();

}  // namespace os
