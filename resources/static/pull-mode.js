// The question a pull asks when the branch and its upstream both have new commits: join them by a
// merge commit, or replay the local commits on top of the remote's (a rebase). Resolves to
// 'merge', 'rebase', or null when the user cancels.

import { h } from './dom.js';

let counter = 0;

export function choosePullMode({ branch, upstream, ahead, behind }) {
  counter += 1;
  const titleId = `pull-mode-title-${counter}`;
  const textId = `pull-mode-text-${counter}`;
  return new Promise((resolve) => {
    let answer = null;
    const choice = (mode, label, className) => h('button', {
      type: 'button',
      class: `btn ${className}`,
      dataset: { mode },
      onclick: () => {
        answer = mode;
        dialog.close();
      },
    }, label);
    const cancel = h('button', { type: 'button', class: 'btn', onclick: () => dialog.close() }, '取消');
    const dialog = h('dialog', { class: 'dialog confirm-dialog pull-mode-dialog', 'aria-labelledby': titleId, 'aria-describedby': textId },
      h('div', { class: 'dialog-head' }, h('h2', { id: titleId }, '本地与远端已分叉')),
      h('div', { class: 'confirm-text', id: textId },
        h('p', null, `${ahead > 0 && behind > 0
          ? `分支 ${branch} 有 ${ahead} 个本地提交尚未推送，${upstream} 有 ${behind} 个新提交。`
          : `分支 ${branch} 和 ${upstream || '上游分支'} 都有对方没有的提交。`}请选择拉取方式：`),
        h('ul', null,
          h('li', null, '合并：保留两边的提交，生成一个合并提交（git pull --no-rebase）。'),
          h('li', null, '变基：把本地提交移到远端提交之后，历史保持一条线（git pull --rebase）。')),
        h('p', null, '如果出现冲突，仓库会停在合并或变基中，可以解决冲突后继续，也可以中止。')),
      h('div', { class: 'dialog-foot' }, cancel, choice('rebase', '变基', ''), choice('merge', '合并', 'btn-primary')));
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    // The safe answer has the focus, so a stray Enter changes nothing.
    cancel.focus();
  });
}
