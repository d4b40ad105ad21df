/*
 * Reads the remotes out of Git's NUL-separated configuration output and picks the one to use by
 * default. Records are taken in order, so a later url replaces an earlier one. A single name that
 * can't be relied on gives up the whole result.
 */
#include "git/remote_config.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

std::optional<RemoteConfig> parse_remote_config(const std::string& output) {
  RemoteConfig config;
  // The length is given because "\0" alone would make an empty separator.
  for (const std::string& record : text::split(output, std::string_view("\0", 1))) {
    if (record.empty()) continue;
    // "key\nvalue", or "key" alone for a key written without "=".
    const size_t newline = record.find('\n');
    const std::string key = record.substr(0, newline);
    const std::string value = newline == std::string::npos ? "" : record.substr(newline + 1);
    // remote.<name>.<variable>: the name may hold dots, the variable can't.
    const size_t last_dot = key.rfind('.');
    // "remote." is 7 long. "remote.a.b.url" has its last dot at 10, which gives the name "a.b"; in
    // "remote.pushdefault" it is at 6.
    if (key.rfind("remote.", 0) != 0 || last_dot == std::string::npos || last_dot < 7) continue;  // remote.pushdefault
    const std::string name = key.substr(7, last_dot - 7);
    if (name.empty() || name[0] == '/' || text::has_control_char(name) ||
        text::split_whitespace(name) != std::vector<std::string>{name}) {
      return std::nullopt;
    }
    config.names.push_back(name);
    if (key.substr(last_dot + 1) == "url") config.urls[name] = value;
  }
  std::sort(config.names.begin(), config.names.end());
  // std::unique drops only neighbouring repeats, so the sort must come first.
  config.names.erase(std::unique(config.names.begin(), config.names.end()), config.names.end());
  return config;
}

std::string preferred_remote(const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), "origin") != names.end()) return "origin";
  return names.empty() ? "" : names.front();
}
