// For the tests: what another program finds in the system's credential store under a service and
// account name, read without this program's code (empty when nothing is stored).
#pragma once

#include <string>

std::string lookup_as_other_program(const std::string& service, const std::string& account);
