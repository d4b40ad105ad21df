// Going on with a rebase, cherry-pick or revert once nothing is unresolved. Where Git would open
// an editor on the commit message, the message it prepared is shown here for editing instead;
// the dialog stays open on a refusal, with the reason under the text.

import { api } from './api.js';
import { h } from './dom.js';
import { InlineError } from './errors.js';

/**
 * Asks for the message (when Git keeps one to edit) and goes on. Resolves to the service's reply,
 * or null when the user cancelled. A failure to read the message or, without a dialog, to go on
 * rejects.
 */
export async function editAndContinue(repoId, operation) {
  const { message = null } = await api.operationMessage(repoId);
  if (typeof message !== 'string') return api.continueOperation(repoId);
  return new Promise((resolve) => {
    const text = h('textarea', { class: 'continue-message-text', rows: 8, 'aria-label': '提交说明', spellcheck: 'false' });
    text.value = message;
    const error = new InlineError('continue-message-error');
    const cancel = h('button', { type: 'button', class: 'btn' }, '取消');
    const ok = h('button', { type: 'button', class: 'btn btn-primary' }, `继续${operation.noun}`);
    const dialog = h('dialog', { class: 'dialog continue-message-dialog', 'aria-labelledby': 'continue-message-title' },
      h('div', { class: 'dialog-head' }, h('h2', { id: 'continue-message-title' }, '提交说明')),
      h('p', { class: 'dialog-hint' }, `继续${operation.noun}时会用这段说明记录当前提交，可以修改后继续。`),
      text,
      error.el,
      h('div', { class: 'dialog-foot' }, cancel, ok));
    let reply = null;
    cancel.addEventListener('click', () => dialog.close());
    ok.addEventListener('click', async () => {
      ok.disabled = true;
      error.clear();
      try {
        reply = await api.continueOperation(repoId, text.value);
        dialog.close();
      } catch (failure) {
        error.show(failure, `继续${operation.noun}失败`);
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
