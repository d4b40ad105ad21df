// What the page remembers between starts of the window ("需要处理", grouping, line wrapping in
// diffs, the release notice put off). The service keeps them in the data directory: the page's
// own storage belongs to an address whose port changes at every start. Read once, before any
// module that uses them builds its part of the page.

import { api } from './api.js';

const DEFAULTS = { attention_only: false, group_by_folder: false, diff_wrap: false, dismissed_release: '' };

let values = { ...DEFAULTS };
try {
  values = { ...DEFAULTS, ...(await api.preferences()) };
} catch {
  // Without them the page starts with the defaults; it just forgets.
}

// Saved one after another, so that two quick changes of a switch arrive in the order made.
let saving = Promise.resolve();

export function preference(name) {
  return values[name];
}

export function setPreference(name, value) {
  values[name] = value;
  saving = saving.then(() => api.savePreferences({ [name]: value })).catch(() => {
    // Kept for this session; the next start has the previous value.
  });
}
