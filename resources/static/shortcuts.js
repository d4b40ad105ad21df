// Keyboard shortcuts of the whole page. Single letters act only outside text fields, so typing a
// commit message or a filter never triggers them.

import { isTypingTarget } from './dom.js';

export function installShortcuts(actions) {
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.isComposing) return;
    if (document.querySelector('dialog[open]')) return;
    const mod = event.ctrlKey || event.metaKey;
    if (mod && event.key === 'Enter') {
      event.preventDefault();
      actions.commit();
      return;
    }
    if (mod || event.altKey || isTypingTarget(event.target)) return;
    const handler = {
      '/': actions.focusFilter,
      r: actions.refresh,
      R: actions.refresh,
      j: () => actions.move(1),
      k: () => actions.move(-1),
      c: actions.focusCommit,
    }[event.key];
    if (!handler) return;
    event.preventDefault();
    handler();
  });
}
