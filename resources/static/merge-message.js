// The message of a merge commit, shown for editing before "完成合并" commits it: Git's prepared
// message without its comment lines (the list of conflicts), as Git's editor would have left it.
// The dialog stays open on a refusal (an empty message), with the reason under the text.

import { api } from './api.js';
import { h } from './dom.js';
import { InlineError } from './errors.js';

/**
 * Asks for the message and commits the merge with it. Resolves to the service's reply, or null
 * when the user cancelled. A failure to read the prepared message rejects.
 */
export async function editAndFinishMerge(repoId) {
  const { message = '' } = await api.mergeMessage(repoId);
  return new Promise((resolve) => {
    const text = h('textarea', { class: 'merge-message-text', rows: 8, 'aria-label': '合并说明', spellcheck: 'false' });
    text.value = message;
    const error = new InlineError('merge-message-error');
    const cancel = h('button', { type: 'button', class: 'btn' }, '取消');
    const ok = h('button', { type: 'button', class: 'btn btn-primary' }, '提交合并');
    const dialog = h('dialog', { class: 'dialog merge-message-dialog', 'aria-labelledby': 'merge-message-title' },
      h('div', { class: 'dialog-head' }, h('h2', { id: 'merge-message-title' }, '合并说明')),
      h('p', { class: 'dialog-hint' }, '以下是 Git 准备的合并说明，可以修改后提交。'),
      text,
      error.el,
      h('div', { class: 'dialog-foot' }, cancel, ok));
    let reply = null;
    cancel.addEventListener('click', () => dialog.close());
    ok.addEventListener('click', async () => {
      ok.disabled = true;
      error.clear();
      try {
        reply = await api.continueMerge(repoId, text.value);
        dialog.close();
      } catch (failure) {
        error.show(failure, '完成合并失败');
      } finally {
        ok.disabled = false;
      }
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(reply);
    });
    document.body.append(dialog);
    dialog.showModal();
    text.focus();
  });
}
