/*
 * Turns a mode's name into a PullMode, and a PullMode into the arguments of `git pull`.
 */
#include "git/pull_mode.h"

std::optional<PullMode> pull_mode_named(std::string_view name) {
  if (name == "merge") return PullMode::merge;
  if (name == "rebase") return PullMode::rebase;
  return std::nullopt;
}

std::vector<std::string> pull_args(PullMode mode) {
  switch (mode) {
    case PullMode::merge: return {"pull", "--no-rebase"};
    case PullMode::rebase: return {"pull", "--rebase"};
    // Without a flag, pull.rebase and the branch's own settings decide.
    case PullMode::configured: break;
  }
  return {"pull"};
}
