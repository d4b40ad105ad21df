/*
 * Turns the counts into one next step: staged 2 with modified 1 gives modify, not commit.
 */
#include "git/action_state.h"

ActionState action_state_for(const ChangeCounts& counts) {
  if (counts.modified > 0 || counts.untracked > 0) return ActionState::modify;
  if (counts.staged > 0) return ActionState::commit;
  if (counts.ahead > 0) return ActionState::push;
  if (counts.behind > 0) return ActionState::pull;
  return ActionState::clean;
}
