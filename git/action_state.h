// What a repository needs next, from what Git counted: the first that applies of changes to
// stage, changes to commit, commits to push, commits to pull; otherwise nothing.
#pragma once

enum class ActionState { modify, commit, push, pull, clean };

struct ChangeCounts {
  long long staged = 0;
  long long modified = 0;  // tracked files changed and not staged
  long long untracked = 0;
  long long ahead = 0;
  long long behind = 0;
};

ActionState action_state_for(const ChangeCounts& counts);
