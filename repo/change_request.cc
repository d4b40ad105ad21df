#include "repo/change_request.h"

#include "git/git_actions.h"
#include "http/request_body.h"

std::vector<std::string> selected_files(const Json& files) {
  check_selection_size(files.is_array() ? files.size() : 0);
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const Json& element : files) {
    if (!element.is_string()) throw GitActionError(INVALID_SELECTED_FILE);
    paths.push_back(element.get<std::string>());
  }
  return paths;
}

std::string commit_message_text(const Json& message) {
  if (is_empty_value(message)) return "";
  if (message.is_string()) return message.get<std::string>();
  // nlohmann writes integers in decimal digits, true as "true" and fractions in their shortest
  // round-trip form; containers as compact JSON, which at least keeps what the page sent.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}
