// The log of the repository endpoints and their work. They were part of the service's own
// component when the log's readers learned its lines, so their lines keep its name, "app".
#pragma once

#include "base/log.h"

inline constexpr logging::Logger REPO_LOG{"app"};
