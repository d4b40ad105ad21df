// A modal question with two answers, for steps that are hard to take back. Resolves to true only
// when the user chose the action; Escape, the close button and "取消" give false.

import { h } from './dom.js';

let counter = 0;

export function confirmAction({ title, message, confirmLabel, danger = false }) {
  counter += 1;
  const titleId = `confirm-title-${counter}`;
  const textId = `confirm-text-${counter}`;
  return new Promise((resolve) => {
    const cancel = h('button', { type: 'button', class: 'btn', value: 'cancel' }, '取消');
    const ok = h('button', { type: 'button', class: `btn ${danger ? 'btn-danger' : 'btn-primary'}`, value: 'ok' }, confirmLabel);
    const dialog = h(
      'dialog',
      { class: 'dialog confirm-dialog', 'aria-labelledby': titleId, 'aria-describedby': textId },
      h('div', { class: 'dialog-head' }, h('h2', { id: titleId }, title)),
      h('p', { class: 'confirm-text', id: textId }, message),
      h('div', { class: 'dialog-foot' }, cancel, ok),
    );
    let answer = false;
    cancel.addEventListener('click', () => dialog.close());
    ok.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    // The safe answer has the focus, so a stray Enter does not take the step.
    cancel.focus();
  });
}
