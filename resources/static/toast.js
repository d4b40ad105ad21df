// Short messages in the corner. Errors stay until dismissed, because they usually carry Git's
// own words that the user may want to read in full.

import { h } from './dom.js';

const SUCCESS_MS = 3500;
const INFO_MS = 5000;

export function toast(message, kind = 'info') {
  const host = document.getElementById('toasts');
  if (!host) return;
  const close = () => item.remove();
  const item = h(
    'div',
    { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    h('div', { class: 'toast-text' }, message),
    h('button', { type: 'button', class: 'toast-close', 'aria-label': '关闭', onclick: close }, '×'),
  );
  host.append(item);
  // Several identical errors in a row (for example from repeated clicks) would only pile up.
  while (host.children.length > 4) host.firstElementChild.remove();
  if (kind !== 'error') setTimeout(close, kind === 'success' ? SUCCESS_MS : INFO_MS);
}

export const showError = (error) => toast(error && error.message ? error.message : String(error), 'error');
export const showSuccess = (message) => toast(message, 'success');
