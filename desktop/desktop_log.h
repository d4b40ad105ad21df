// The log of start-up and the window, "desktop".
#pragma once

#include "base/log.h"

inline constexpr logging::Logger DESKTOP_LOG{"desktop"};
