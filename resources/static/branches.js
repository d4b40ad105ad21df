// The branches of the repository on screen: a menu on its heading that lists the local and the
// remote-tracking branches, switches to one (a remote's branch gets a local branch tracking it)
// and creates a branch at HEAD; and "发布分支", the first push of a branch that has no upstream.

import { api } from './api.js';
import { h, withBusy } from './dom.js';
import { InlineError } from './errors.js';
import { branchLabel, isUnpublished, readFailure } from './repo-state.js';
import { showError, showSuccess } from './toast.js';

let counter = 0;

export class BranchMenu {
  /**
   * `onChanged(id)` runs after a switch, a new branch or a publish changed the repository `id`;
   * `isBusy(id)` says whether another action on it is under way.
   */
  constructor({ onChanged, isBusy }) {
    this.onChanged = onChanged;
    this.isBusy = isBusy;
    this.entry = null;
    counter += 1;
    const panelId = `branch-panel-${counter}`;
    this.toggle = h('button', {
      type: 'button',
      class: 'fact fact-branch branch-toggle',
      title: '当前分支：点击切换或新建分支',
      'aria-haspopup': 'true',
      'aria-expanded': 'false',
      'aria-controls': panelId,
      onclick: () => (this.panel.hidden ? this.open() : this.close()),
    });
    this.panel = h('div', { class: 'branch-panel', id: panelId, hidden: true });
    this.panel.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      this.close();
      this.toggle.focus();
    });
    this.el = h('span', { class: 'branch-menu' }, this.toggle, this.panel);
    this.error = new InlineError('branch-error', { closable: true });
    this.nameInput = h('input', {
      type: 'text',
      class: 'branch-name',
      placeholder: '新分支名称',
      'aria-label': '新分支名称',
      maxlength: '200',
    });
    this.createButton = h('button', { type: 'submit', class: 'btn btn-small btn-primary' }, '新建并切换');
    this.createForm = h('form', {
      class: 'branch-create',
      onsubmit: (event) => {
        event.preventDefault();
        this.create();
      },
    }, this.nameInput, this.createButton);

    this.publishButton = h('button', {
      type: 'button',
      class: 'btn',
      id: 'publish-branch',
      hidden: true,
      title: '把当前分支推送到远端并设置为它的上游（git push -u）',
      onclick: () => this.publish(),
    }, '发布分支');

    this.onOutside = (event) => {
      if (!this.el.contains(event.target)) this.close();
    };
  }

  /** The repository on screen, after each render of its heading. */
  show(entry) {
    if (this.entry?.id !== entry.id) this.close();
    this.entry = entry;
    const failure = readFailure(entry);
    this.toggle.textContent = branchLabel(entry) || '（无分支）';
    this.toggle.disabled = Boolean(failure);
    const busy = this.isBusy(entry.id);
    this.publishButton.hidden = Boolean(failure) || !entry.has_remote || !isUnpublished(entry);
    this.publishButton.disabled = busy;
  }

  async open() {
    const entry = this.entry;
    if (!entry) return;
    this.error.clear();
    this.panel.replaceChildren(h('div', { class: 'branch-loading' }, '正在读取分支…'));
    this.panel.hidden = false;
    this.toggle.setAttribute('aria-expanded', 'true');
    document.addEventListener('mousedown', this.onOutside);
    let list;
    try {
      list = await api.branches(entry.id);
    } catch (error) {
      if (this.entry?.id !== entry.id || this.panel.hidden) return;
      this.panel.replaceChildren(this.error.el);
      this.error.show(error, '无法读取分支');
      return;
    }
    if (this.entry?.id !== entry.id || this.panel.hidden) return;
    this.render(list);
  }

  close() {
    this.panel.hidden = true;
    this.toggle.setAttribute('aria-expanded', 'false');
    document.removeEventListener('mousedown', this.onOutside);
  }

  render(list) {
    const local = (list.local || []).map((branch) => h('li', null, h('button', {
      type: 'button',
      class: `branch-item${branch.current ? ' is-current' : ''}`,
      dataset: { branch: branch.name },
      disabled: branch.current,
      'aria-current': branch.current ? 'true' : undefined,
      title: branch.upstream ? `跟踪 ${branch.upstream}` : '没有上游分支',
      onclick: (event) => this.switchTo(event.currentTarget, { branch: branch.name }),
    }, h('span', { class: 'branch-item-name' }, branch.name),
    branch.upstream ? h('span', { class: 'branch-item-note' }, `→ ${branch.upstream}`) : null)));
    // A remote's branch that a local branch tracks is reached through that one.
    const tracked = new Set((list.local || []).map((branch) => branch.upstream).filter(Boolean));
    const remote = (list.remote || []).filter((branch) => !tracked.has(branch.name)).map((branch) => h('li', null,
      h('button', {
        type: 'button',
        class: 'branch-item',
        dataset: { remoteBranch: branch.name },
        title: `新建本地分支 ${branch.branch} 并跟踪 ${branch.name}`,
        onclick: (event) => this.switchTo(event.currentTarget, { remote_branch: branch.name }),
      }, h('span', { class: 'branch-item-name' }, branch.name))));
    this.nameInput.value = '';
    this.panel.replaceChildren(...[
      h('div', { class: 'branch-section-title' }, '本地分支'),
      local.length ? h('ul', { class: 'branch-list branch-local' }, local)
        : h('p', { class: 'branch-empty' }, '还没有提交，分支尚未创建'),
      ...(remote.length ? [h('div', { class: 'branch-section-title' }, '远端分支'), h('ul', { class: 'branch-list branch-remote' }, remote)] : []),
      h('div', { class: 'branch-section-title' }, '从当前提交新建分支'),
      this.createForm,
      this.error.el,
    ].filter(Boolean));
  }

  async switchTo(button, target) {
    const entry = this.entry;
    if (!entry || this.isBusy(entry.id)) return;
    this.error.clear();
    await withBusy(button, async () => {
      try {
        const reply = await api.switchBranch(entry.id, target);
        this.close();
        showSuccess(reply.message || '已切换分支');
        this.onChanged(entry.id);
      } catch (error) {
        this.error.show(error, '切换分支失败');
      }
    });
  }

  async create() {
    const entry = this.entry;
    const name = this.nameInput.value.trim();
    if (!entry || this.isBusy(entry.id)) return;
    if (!name) {
      this.nameInput.focus();
      return;
    }
    this.error.clear();
    await withBusy(this.createButton, async () => {
      try {
        const reply = await api.createBranch(entry.id, name);
        this.close();
        showSuccess(reply.message || `已创建分支 ${name}`);
        this.onChanged(entry.id);
      } catch (error) {
        this.error.show(error, '新建分支失败');
      }
    });
  }

  async publish() {
    const entry = this.entry;
    if (!entry || this.isBusy(entry.id)) return;
    await withBusy(this.publishButton, async () => {
      try {
        const reply = await api.publishBranch(entry.id);
        showSuccess(reply.message || '分支已发布');
        this.onChanged(entry.id);
      } catch (error) {
        showError(error, '发布分支失败');
        this.onChanged(entry.id);
      }
    });
  }
}
