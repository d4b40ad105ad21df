// Short messages in the corner, for outcomes that have no place of their own on screen. Errors
// stay longer and pause while the pointer or the focus is on them, so Git's words can be read;
// every toast can be closed.

import { h } from './dom.js';
import { errorContent } from './errors.js';

const LIFETIME_MS = { success: 3500, info: 5000, error: 12000 };
const MAX_TOASTS = 4;

/** `sticky`: stays until the user closes it, for a refusal the user has to act on. */
export function toast(message, kind = 'info', { error = null, sticky = false } = {}) {
  const host = document.getElementById('toasts');
  if (!host) return;
  const text = String(message);
  // The same message still on screen (a repeated click, a refresh failing again) is not repeated.
  for (const item of host.children) {
    if (item.dataset.text === text && item.dataset.kind === kind) return;
  }
  let timer = null;
  let held = false;
  const close = () => {
    clearTimeout(timer);
    item.remove();
  };
  const arm = () => {
    clearTimeout(timer);
    if (!held && !sticky) timer = setTimeout(close, LIFETIME_MS[kind] ?? LIFETIME_MS.info);
  };
  const item = h(
    'div',
    { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status', dataset: { text, kind } },
    h('div', { class: 'toast-text' }, error ? errorContent(error, text) : text),
    h('button', { type: 'button', class: 'toast-close', 'aria-label': '关闭', title: '关闭', onclick: close }, '×'),
  );
  const hold = (on) => {
    held = on || item.matches(':hover') || item.contains(document.activeElement);
    arm();
  };
  item.addEventListener('pointerenter', () => hold(true));
  item.addEventListener('pointerleave', () => hold(false));
  item.addEventListener('focusin', () => hold(true));
  item.addEventListener('focusout', () => setTimeout(() => hold(false)));
  host.append(item);
  while (host.children.length > MAX_TOASTS) host.firstElementChild.remove();
  arm();
}

/** A failure with nowhere else to be shown. */
export const showError = (error, fallback = '操作失败', { sticky = false } = {}) =>
  toast(error && error.message ? error.message : String(error || fallback), 'error', { error: error || fallback, sticky });
export const showSuccess = (message) => toast(message, 'success');
