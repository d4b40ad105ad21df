/*
 * Copies argv from index 1, so an argc of 0 or 1 gives an empty list.
 */
#include "desktop/command_line_args.h"

namespace command_line_args {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace command_line_args
