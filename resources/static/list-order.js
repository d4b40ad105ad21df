// The order of urgency the service gives the list, for entries that arrive one by one: each is
// put in its place at once, and the order the service sends at the end rarely moves anything.
// What needs the user comes first: an operation in progress or conflicts, then changes to stage
// (a repository Git could not read among them), to commit, to push, to pull, clean, then folders
// that are not repositories; the newest commit first within a state, then the path.

const RANKS = { modify: 0, commit: 1, push: 2, pull: 3, clean: 4 };

function rank(entry) {
  if (entry.is_git !== true) return 5;
  if (entry.operation || entry.conflicted > 0) return -1;
  if (entry.read_error) return 0;
  return RANKS[entry.action_state] ?? 4;
}

// The service lowers ASCII letters only.
function pathKey(entry) {
  return String(entry.relative_path || '').replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function compareUrgency(a, b) {
  const byRank = rank(a) - rank(b);
  if (byRank) return byRank;
  const byTime = (Number(b.last_updated) || 0) - (Number(a.last_updated) || 0);
  if (byTime) return byTime;
  const pa = pathKey(a);
  const pb = pathKey(b);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

/** Where `entry` goes in `sorted` (already in urgency order): after its equals, as a stable sort. */
export function urgencyIndex(sorted, entry) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareUrgency(sorted[mid], entry) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
