/*
 * Asks gethostname for the name; a failure gives an empty string.
 */
#include "base/host_name.h"

#include <unistd.h>

#include <climits>

namespace os {

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return {};
  // POSIX leaves open whether a cut name is terminated.
  name[HOST_NAME_MAX] = '\0';
  return name;
}

}  // namespace os
