// The remotes of a repository and their addresses from one reading of its configuration:
// `git config -z --get-regexp ^remote\.`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

inline const std::vector<std::string> REMOTE_CONFIG_ARGS = {"config", "-z", "--get-regexp", "^remote\\."};

struct RemoteConfig {
  // What `git remote` prints: every name that has a key of its own, once, in byte order.
  std::vector<std::string> names;
  // remote.<name>.url as `git config --get` answers it: the last value; a key without a value is "".
  std::map<std::string, std::string> urls;

  bool operator==(const RemoteConfig&) const = default;
};

// nullopt for a name that `git remote` treats apart (empty, beginning with "/") or that would not
// read back the same from its one-name-per-line output (blanks, control characters).
std::optional<RemoteConfig> parse_remote_config(const std::string& output);

// The remote a repository is shown with and a first push goes to: "origin" when it is among
// `names`, else the first of them; "" when there is none.
std::string preferred_remote(const std::vector<std::string>& names);
