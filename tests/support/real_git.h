// For tests: the runner bound to the system's git, as the service binds it, without a proxy.
#pragma once

#include "git/git_network.h"

RunGit real_run_git();
