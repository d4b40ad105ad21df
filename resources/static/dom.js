// A small element builder: text always goes in as text nodes, so names of files, branches and
// commit messages from disk can never become markup.

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'dataset') Object.assign(el.dataset, value);
      else if (key.startsWith('on') && typeof value === 'function') {
        el.addEventListener(key.slice(2), value);
      } else if (key in el && typeof value !== 'string') el[key] = value;
      else el.setAttribute(key, value === true ? '' : value);
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : String(child));
  }
}

/**
 * The title row of a dialog: the heading that labels it (`id` goes on the heading, for the
 * dialog's aria-labelledby) and, when `onClose` is given, the × button that closes it.
 */
export function dialogHead(id, title, onClose) {
  return h('div', { class: 'dialog-head' },
    h('h2', { id }, title),
    onClose ? h('button', { type: 'button', class: 'icon-btn', 'aria-label': '关闭', title: '关闭', onclick: onClose }, '×') : null);
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

/**
 * Marks a button busy for the duration of `work`; repeated clicks meanwhile are ignored. The
 * `disabled` property stays with the button's owner, which may change it while the work runs.
 */
export async function withBusy(button, work) {
  if (!button) return work();
  if (button.dataset.busy === '1') return undefined;
  button.dataset.busy = '1';
  button.classList.add('is-busy');
  button.setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    delete button.dataset.busy;
    button.classList.remove('is-busy');
    button.removeAttribute('aria-busy');
  }
}

export function isTypingTarget(target) {
  if (!target || !(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['checkbox', 'radio', 'button', 'submit'].includes(target.type);
}
