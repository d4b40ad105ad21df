// The right-hand side for one repository: its summary, push and pull, its project stage and
// description, and the changes and history tabs.

import { api } from './api.js';
import { h, withBusy } from './dom.js';
import { ChangesPanel } from './changes.js';
import { HistoryPanel } from './history.js';
import { ProjectMeta } from './project-meta.js';
import { showError, showSuccess } from './toast.js';

export class RepoDetail {
  constructor({ host, onRepoChanged, onMetadataSaved, onEditStages }) {
    this.host = host;
    this.emptyNode = host.firstElementChild;
    this.onRepoChanged = onRepoChanged;
    this.entry = null;
    this.tab = 'changes';

    this.changes = new ChangesPanel({ onRepoChanged: (id, info) => this.repoChanged(id, info) });
    this.history = new HistoryPanel();
    this.meta = new ProjectMeta({ onSaved: onMetadataSaved, onEditStages });

    this.title = h('h1', { class: 'repo-title' });
    this.path = h('div', { class: 'repo-abs-path' });
    this.facts = h('div', { class: 'repo-facts' });
    this.pullButton = h('button', { type: 'button', class: 'btn', onclick: () => this.remote('pull') }, '拉取');
    this.pushButton = h('button', { type: 'button', class: 'btn', onclick: () => this.remote('push') }, '推送');
    this.output = h('div', { class: 'op-output', hidden: true });
    this.tabButtons = {
      changes: h('button', { type: 'button', class: 'tab', role: 'tab', onclick: () => this.showTab('changes') }, '改动'),
      history: h('button', { type: 'button', class: 'tab', role: 'tab', onclick: () => this.showTab('history') }, '提交历史'),
    };
    this.tabBody = h('div', { class: 'tab-body' });
    this.el = h('div', { class: 'repo-detail' },
      h('div', { class: 'repo-head' },
        h('div', { class: 'repo-head-main' }, this.title, this.path, this.facts),
        h('div', { class: 'repo-head-actions' }, this.pullButton, this.pushButton)),
      this.meta.el,
      this.output,
      h('div', { class: 'tabs', role: 'tablist' }, this.tabButtons.changes, this.tabButtons.history),
      this.tabBody);
    this.plain = h('div', { class: 'repo-detail is-plain' });
  }

  /** Shows another repository, or the empty state for null. */
  show(entry) {
    const changed = !this.entry || !entry || this.entry.id !== entry.id;
    this.entry = entry;
    if (!entry) {
      this.host.replaceChildren(...(this.emptyNode ? [this.emptyNode] : []));
      return;
    }
    if (!entry.is_git) {
      this.plain.replaceChildren(
        h('div', { class: 'repo-head' }, h('div', { class: 'repo-head-main' },
          h('h1', { class: 'repo-title' }, entry.name), h('div', { class: 'repo-abs-path' }, entry.path))),
        h('div', { class: 'empty-state' }, h('p', { class: 'empty-title' }, '这个文件夹不是 Git 仓库'),
          h('p', { class: 'empty-hint' }, '在其中运行 git init，或把它移出扫描目录。')));
      this.host.replaceChildren(this.plain);
      return;
    }
    if (this.host.firstChild !== this.el) this.host.replaceChildren(this.el);
    this.renderHead(entry);
    this.meta.show(entry);
    if (changed) {
      this.output.hidden = true;
      this.showTab(this.tab, { force: true });
    }
  }

  /** A fresher entry for the repository on screen (after a list refresh). */
  update(entry) {
    if (!this.entry || !entry || entry.id !== this.entry.id) return;
    this.entry = entry;
    if (!entry.is_git) return this.show(entry);
    this.renderHead(entry);
    this.meta.show(entry);
    return undefined;
  }

  renderHead(entry) {
    this.title.textContent = entry.name;
    this.path.textContent = entry.path;
    const facts = [
      h('span', { class: 'fact fact-branch', title: '当前分支' }, entry.branch),
      entry.upstream ? h('span', { class: 'fact', title: '上游分支' }, `→ ${entry.upstream}`) : null,
      entry.ahead ? h('span', { class: 'fact fact-ahead', title: '尚未推送的提交' }, `↑ ${entry.ahead}`) : null,
      entry.behind ? h('span', { class: 'fact fact-behind', title: '远端的新提交' }, `↓ ${entry.behind}`) : null,
      h('span', { class: `action-badge action-${entry.action_state}` }, entry.action_label),
      entry.remote_url ? h('span', { class: 'fact fact-remote', title: entry.remote_url }, `${entry.remote_name}：${entry.remote_url}`)
        : h('span', { class: 'fact fact-muted' }, '没有远端'),
    ];
    this.facts.replaceChildren(...facts.filter(Boolean));
    const noRemote = !entry.has_remote;
    this.pullButton.disabled = noRemote;
    this.pushButton.disabled = noRemote;
    this.pullButton.title = noRemote ? '没有配置远端' : '从上游拉取（git pull）';
    this.pushButton.title = noRemote ? '没有配置远端' : '推送到上游（git push）';
    this.pullButton.replaceChildren('拉取', entry.behind ? h('span', { class: 'btn-count' }, entry.behind) : '');
    this.pushButton.replaceChildren('推送', entry.ahead ? h('span', { class: 'btn-count' }, entry.ahead) : '');
    const count = (entry.staged || 0) + (entry.modified || 0) + (entry.untracked || 0);
    this.tabButtons.changes.replaceChildren('改动', count ? h('span', { class: 'tab-count' }, count) : '');
  }

  showTab(tab, { force = false } = {}) {
    if (!this.entry) return;
    const switched = tab !== this.tab;
    this.tab = tab;
    for (const [name, button] of Object.entries(this.tabButtons)) {
      button.classList.toggle('is-on', name === tab);
      button.setAttribute('aria-selected', name === tab ? 'true' : 'false');
    }
    const panel = tab === 'changes' ? this.changes : this.history;
    if (this.tabBody.firstChild !== panel.el) this.tabBody.replaceChildren(panel.el);
    if (force || switched) panel.load(this.entry.id, { keep: !force });
  }

  /** Re-reads what is on screen without resetting it. */
  refresh() {
    if (!this.entry || !this.entry.is_git) return Promise.resolve();
    return (this.tab === 'changes' ? this.changes : this.history).load(this.entry.id, { keep: true });
  }

  repoChanged(id, info = {}) {
    this.onRepoChanged(id);
    if (info.committed && this.tab === 'history') this.history.load(id, { keep: true });
  }

  async remote(action) {
    const entry = this.entry;
    const button = action === 'push' ? this.pushButton : this.pullButton;
    const word = action === 'push' ? '推送' : '拉取';
    await withBusy(button, async () => {
      let reply;
      try {
        reply = await (action === 'push' ? api.push(entry.id) : api.pull(entry.id));
      } catch (error) {
        if (this.entry === entry || this.entry?.id === entry.id) {
          this.showOutput(`${word}失败`, error.message, true, error.output || '');
        }
        showError(error);
        this.onRepoChanged(entry.id);
        return;
      }
      if (this.entry?.id === entry.id) this.showOutput(`${word}完成`, reply.output || '', false);
      showSuccess(`${entry.name}：${word}完成`);
      this.onRepoChanged(entry.id);
      if (this.entry?.id === entry.id) this.refresh();
    });
  }

  // `detail`: what Git said when it failed (a CONFLICT line, for instance), below the message.
  showOutput(title, text, isError, detail = '') {
    this.output.className = `op-output${isError ? ' is-error' : ''}`;
    this.output.replaceChildren(
      h('div', { class: 'op-head' }, h('span', null, title),
        h('button', { type: 'button', class: 'icon-btn', 'aria-label': '关闭', onclick: () => { this.output.hidden = true; } }, '×')),
      text.trim() ? h('pre', { class: 'op-text' }, text.trim()) : h('div', { class: 'op-text op-empty' }, 'Git 没有输出内容'),
      ...(detail.trim() ? [h('pre', { class: 'op-detail' }, detail.trim())] : []),
    );
    this.output.hidden = false;
  }

  focusCommit() {
    if (!this.entry?.is_git) return;
    if (this.tab !== 'changes') this.showTab('changes');
    this.changes.focusMessage();
  }
}
