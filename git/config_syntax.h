// Git's configuration file syntax, read as Git itself reads it (config.c): sections `[name]` and
// `[name "subsection"]`, keys with or without "=", quoted values, escapes, comments and
// continuation lines. Whatever Git would refuse is refused here too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GitConfigEntry {
  // section[.subsection].name as Git's commands print it: section and name lowercased, the
  // subsection as written.
  std::string key;
  // nullopt for a key written without "=" (a boolean true).
  std::optional<std::string> value;
};

struct GitConfigSection {
  std::string name;  // lowercased, without the subsection; the old form `[a.b]` keeps its dot
  bool has_subsection = false;
};

struct GitConfigFile {
  std::vector<GitConfigEntry> entries;   // in file order
  std::vector<GitConfigSection> sections;  // every header, in file order
};

// nullopt where Git would stop with "bad config line", and for a NUL byte, which Git would read
// as the end of a value or a name.
std::optional<GitConfigFile> parse_git_config(std::string_view text);

// The value as Git reads a boolean (`git config --type=bool`); nullopt for one it would refuse.
std::optional<bool> git_config_bool(const std::optional<std::string>& value);
