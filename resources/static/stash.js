// The stash of the repository on screen: put every change aside with a message, and bring an
// entry back (apply keeps it in the list, pop removes it) or drop it after asking. An entry is
// sent with the commit the list showed, so the service refuses it when the list has changed.

import { api } from './api.js';
import { confirmAction } from './confirm.js';
import { dialogHead, h, withBusy } from './dom.js';
import { InlineError } from './errors.js';
import { relativeTime } from './format.js';
import { showSuccess } from './toast.js';

/** Opens the stash dialog for `repoId`; `onChanged` runs after anything changed the repository. */
export function openStashDialog(repoId, onChanged) {
  const error = new InlineError('stash-error');
  const message = h('input', { class: 'input stash-message', type: 'text', placeholder: '贮藏说明（可选）', 'aria-label': '贮藏说明' });
  const list = h('ul', { class: 'stash-list', 'aria-label': '贮藏列表' });
  const stashButton = h('button', { type: 'button', class: 'btn btn-primary' }, '贮藏全部改动');
  const dialog = h('dialog', { class: 'dialog stash-dialog', 'aria-labelledby': 'stash-title' },
    dialogHead('stash-title', '贮藏', () => dialog.close()),
    h('p', { class: 'dialog-hint' }, '把全部改动（包括未跟踪的文件）暂时收起，工作区恢复干净；之后可以再取回。'),
    h('div', { class: 'stash-new' }, message, stashButton),
    error.el,
    list);

  const run = async (button, work) => withBusy(button, async () => {
    error.clear();
    try {
      const reply = await work();
      if (reply?.message) showSuccess(reply.message);
      onChanged();
    } catch (failure) {
      error.show(failure, '操作失败');
    }
    await refresh();
  });

  const row = (entry) => {
    const apply = h('button', { type: 'button', class: 'btn btn-small' }, '应用');
    const pop = h('button', { type: 'button', class: 'btn btn-small' }, '恢复并移除');
    const drop = h('button', { type: 'button', class: 'btn btn-small btn-danger' }, '删除');
    const target = { index: entry.index, commit: entry.commit };
    apply.addEventListener('click', () => run(apply, () => api.stashStep(repoId, 'apply', target)));
    pop.addEventListener('click', () => run(pop, () => api.stashStep(repoId, 'pop', target)));
    drop.addEventListener('click', async () => {
      const go = await confirmAction({
        title: '删除贮藏',
        message: `将删除贮藏“${entry.message}”，其中的改动将无法取回。`,
        confirmLabel: '删除',
        danger: true,
      });
      if (go) await run(drop, () => api.stashStep(repoId, 'drop', target));
    });
    return h('li', { class: 'stash-row' },
      h('div', { class: 'stash-text' },
        h('span', { class: 'stash-title' }, entry.message || '(无说明)'),
        h('span', { class: 'stash-meta' }, [entry.branch, relativeTime(entry.time)].filter(Boolean).join(' · '))),
      h('div', { class: 'stash-actions' }, apply, pop, drop));
  };

  async function refresh() {
    let reply;
    try {
      reply = await api.stashes(repoId);
    } catch (failure) {
      error.show(failure, '无法读取贮藏列表');
      return;
    }
    const stashes = Array.isArray(reply.stashes) ? reply.stashes : [];
    list.replaceChildren(...(stashes.length ? stashes.map(row) : [h('li', { class: 'stash-empty' }, '没有贮藏')]));
  }

  stashButton.addEventListener('click', () => run(stashButton, async () => {
    const reply = await api.stash(repoId, message.value);
    message.value = '';
    return reply;
  }));
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  message.focus();
  refresh();
}
