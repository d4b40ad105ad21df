// The log of the service's own component, "app".
#pragma once

#include "base/log.h"

inline constexpr logging::Logger APP_LOG{"app"};
