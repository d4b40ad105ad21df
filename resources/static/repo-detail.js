// The right-hand side for one repository: its summary, push and pull, an operation in progress
// (merge, rebase, cherry-pick, revert), its project stage and description, and the changes and
// history tabs. Push, pull and the operation buttons belong to the repository they were pressed
// for: while one repository pushes, another can be shown and acted on.

import { api } from './api.js';
import { canOpenRepoFolders, openInFileManager, openInTerminal } from './bridge.js';
import { BranchMenu } from './branches.js';
import { confirmAction } from './confirm.js';
import { h } from './dom.js';
import { absoluteTime, relativeTime } from './format.js';
import { ChangesPanel } from './changes.js';
import { errorContent, InlineError } from './errors.js';
import { HistoryPanel } from './history.js';
import { conflictedPaths, conflictList } from './conflicts.js';
import { editAndFinishMerge } from './merge-message.js';
import { editAndContinue } from './operation-continue.js';
import { ProjectMeta } from './project-meta.js';
import { choosePullMode } from './pull-mode.js';
import {
  isDiverged, isUnpublished, listState, operationInfo, readFailure, withChanges, withState,
} from './repo-state.js';
import { showError, showSuccess } from './toast.js';

const TABS = [
  ['changes', '改动'],
  ['history', '提交历史'],
];

const ENTRY_FIELDS = ['staged', 'modified', 'untracked', 'clean', 'ahead', 'behind', 'last_updated',
  'action_state', 'action_label', 'operation', 'conflicted', 'read_error'];

function changedFields(before, after) {
  const fields = {};
  for (const key of ENTRY_FIELDS) {
    if (key in after && after[key] !== before[key]) fields[key] = after[key];
  }
  return fields;
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

export class RepoDetail {
  constructor({ host, onRepoChanged, onPatch, entryOf, groupMembers, onSelectRepo, onMetadataSaved, onEditStages }) {
    this.host = host;
    this.emptyNode = host.firstElementChild;
    this.onRepoChanged = onRepoChanged;
    this.onPatch = onPatch;
    this.entryOf = entryOf;
    this.groupMembers = groupMembers;
    this.onSelectRepo = onSelectRepo;
    this.entry = null;
    this.tab = 'changes';
    this.activity = new Map(); // repository id -> 'fetch' | 'push' | 'pull' | 'continue' | 'abort' | 'resolve'
    this.outputs = new Map(); // repository id -> the last fetch/push/pull outcome
    this.lastFetch = new Map(); // repository id -> Unix seconds of its last fetch, or null: never
    this.opErrors = new Map(); // repository id -> the last failure of continue/abort or a conflict step
    this.fileCount = null;

    this.changes = new ChangesPanel({
      onRepoChanged: (id, info) => this.repoChanged(id, info),
      onLocalChange: (id, files, extra) => this.localChange(id, files, extra),
      onCount: (id, count) => {
        if (this.entry && id === this.entry.id) {
          this.fileCount = count;
          this.renderTabCount();
          // The conflicted files listed in the banner come from the list just read.
          if (this.entry.operation) this.renderBanner(this.entry);
        }
      },
    });
    this.history = new HistoryPanel();
    this.meta = new ProjectMeta({ onSaved: onMetadataSaved, onEditStages });
    this.branches = new BranchMenu({ onChanged: (id) => this.branchChanged(id), isBusy: (id) => this.activity.has(id) });

    this.title = h('h1', { class: 'repo-title' });
    this.path = h('div', { class: 'repo-abs-path' });
    this.facts = h('div', { class: 'repo-facts' });
    this.hints = h('div', { class: 'repo-hints' });
    this.fetchButton = h('button', { type: 'button', class: 'btn', onclick: () => this.remote('fetch') }, '获取');
    this.pullButton = h('button', { type: 'button', class: 'btn', onclick: () => this.remote('pull') }, '拉取');
    this.pushButton = h('button', { type: 'button', class: 'btn', onclick: () => this.remote('push') }, '推送');
    this.output = h('div', { class: 'op-output', hidden: true });
    this.banner = h('div', { class: 'op-banner', hidden: true });
    this.opError = new InlineError('op-error');

    this.tabButtons = {};
    this.panels = {};
    for (const [name, label] of TABS) {
      this.tabButtons[name] = h('button', {
        type: 'button',
        class: 'tab',
        role: 'tab',
        id: `tab-${name}`,
        'aria-controls': `panel-${name}`,
        'aria-selected': 'false',
        tabindex: '-1',
        onclick: () => this.showTab(name),
      }, label);
      this.panels[name] = h('div', {
        class: 'tab-panel',
        role: 'tabpanel',
        id: `panel-${name}`,
        'aria-labelledby': `tab-${name}`,
        hidden: true,
      }, (name === 'changes' ? this.changes : this.history).el);
    }
    this.tabCount = h('span', { class: 'tab-count', hidden: true });
    this.tabButtons.changes.append(this.tabCount);
    const tablist = h('div', { class: 'tabs', role: 'tablist', 'aria-label': '仓库内容' }, Object.values(this.tabButtons));
    tablist.addEventListener('keydown', (event) => this.onTabKey(event));

    this.el = h('div', { class: 'repo-detail' },
      h('div', { class: 'repo-head' },
        h('div', { class: 'repo-head-main' }, this.title, this.path, this.facts, this.hints),
        h('div', { class: 'repo-head-actions' }, this.fetchButton, this.pullButton, this.pushButton, this.branches.publishButton,
          // Only the desktop window can open folders; a plain browser leaves these out.
          canOpenRepoFolders() ? [
            h('button', { type: 'button', class: 'btn btn-small', id: 'open-file-manager', onclick: () => this.openFolder(openInFileManager) }, '在文件管理器中打开'),
            h('button', { type: 'button', class: 'btn btn-small', id: 'open-terminal', onclick: () => this.openFolder(openInTerminal) }, '在终端中打开'),
          ] : null)),
      this.banner,
      this.meta.el,
      this.output,
      tablist,
      h('div', { class: 'tab-body' }, Object.values(this.panels)));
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
      this.renderFolder(entry);
      return;
    }
    if (this.host.firstChild !== this.el) this.host.replaceChildren(this.el);
    if (changed) this.fileCount = null;
    this.render(entry);
    if (changed) this.loadLastFetch(entry.id);
    if (changed) this.showTab(this.tab, { force: true });
  }

  /** A fresher entry for the repository on screen (after a list refresh or a local change). */
  update(entry) {
    if (!this.entry || !entry || entry.id !== this.entry.id) return;
    this.entry = entry;
    if (!entry.is_git) {
      this.renderFolder(entry);
      return;
    }
    this.render(entry);
  }

  render(entry) {
    this.renderHead(entry);
    this.renderBanner(entry);
    this.renderOutput();
    this.meta.show(entry);
    this.changes.setEntry(entry);
  }

  renderFolder(entry) {
    const members = this.groupMembers(entry.id);
    const head = h('div', { class: 'repo-head' }, h('div', { class: 'repo-head-main' },
      h('h1', { class: 'repo-title' }, entry.name), h('div', { class: 'repo-abs-path' }, entry.path)));
    if (members.length) {
      this.plain.replaceChildren(head,
        h('div', { class: 'group-view' },
          h('p', { class: 'group-title' }, `仓库分组：包含 ${members.length} 个 Git 仓库`),
          h('ul', { class: 'group-members' }, members.map((member) => h('li', null,
            h('button', { type: 'button', class: 'link group-member', onclick: () => this.onSelectRepo(member.id) },
              member.relative_path),
            h('span', { class: `action-badge action-${listState(member).state}` }, listState(member).label))))));
    } else {
      this.plain.replaceChildren(head,
        h('div', { class: 'empty-state' }, h('p', { class: 'empty-title' }, '这个文件夹不是 Git 仓库'),
          h('p', { class: 'empty-hint' }, '在其中运行 git init，或把它移出扫描目录。')));
    }
    if (this.host.firstChild !== this.plain) this.host.replaceChildren(this.plain);
  }

  renderHead(entry) {
    this.title.textContent = entry.name;
    this.path.textContent = entry.path;
    const failure = readFailure(entry);
    const unpublished = !failure && isUnpublished(entry);
    const shown = listState(entry);
    const diverged = isDiverged(entry);
    const operation = operationInfo(entry);
    const facts = [
      entry.upstream ? h('span', { class: 'fact', title: '上游分支' }, `→ ${entry.upstream}`) : null,
      entry.ahead ? h('span', { class: 'fact fact-ahead', title: '尚未推送的提交' }, `↑ ${entry.ahead}`) : null,
      entry.behind ? h('span', { class: 'fact fact-behind', title: '远端的新提交' }, `↓ ${entry.behind}`) : null,
      h('span', { class: `action-badge action-${shown.state}` }, shown.label),
      operation ? h('span', { class: 'flag-badge flag-operation' }, operation.label) : null,
      diverged && shown.state !== 'diverged' ? h('span', { class: 'flag-badge flag-diverged' }, '已分叉') : null,
      unpublished ? h('span', { class: 'flag-badge flag-unpublished' }, '未发布') : null,
      entry.remote_url ? h('span', { class: 'fact fact-remote', title: entry.remote_url }, `${entry.remote_name}：${entry.remote_url}`)
        : h('span', { class: 'fact fact-muted' }, '没有远端'),
      entry.has_remote ? this.lastFetchFact(entry.id) : null,
    ];
    // The branch menu stays in place across renders, so a refresh neither closes it nor takes
    // the focus from it.
    this.branches.show(entry);
    for (const node of [...this.facts.childNodes]) if (node !== this.branches.el) node.remove();
    if (failure) this.branches.el.remove();
    else if (this.facts.firstChild !== this.branches.el) this.facts.prepend(this.branches.el);
    this.facts.append(...facts.filter(Boolean));
    const hints = [];
    if (diverged) hints.push('本地和远端都有对方没有的提交，现在推送会被拒绝：请先拉取，合并后再推送。');
    if (unpublished) {
      hints.push(entry.has_remote
        ? `分支 ${entry.branch} 还没有上游分支，提交尚未发布到远端：点击“发布分支”推送到 ${entry.remote_name || 'origin'} 并设置上游（git push -u ${entry.remote_name || 'origin'} ${entry.branch}）。`
        : '这个仓库没有配置远端，提交只保存在本机。');
    }
    this.hints.replaceChildren(
      ...(failure ? [h('p', { class: 'hint-read-error', role: 'alert' }, `无法读取这个仓库：${failure}`)] : []),
      ...hints.map((text) => h('p', null, text)));
    this.hints.hidden = !failure && hints.length === 0;

    const noRemote = !entry.has_remote;
    const busy = this.activity.get(entry.id);
    this.fetchButton.disabled = noRemote || Boolean(busy);
    this.fetchButton.title = noRemote ? '没有配置远端' : '从远端获取更新（git fetch --prune），不改动工作区';
    this.fetchButton.classList.toggle('is-busy', busy === 'fetch');
    if (busy === 'fetch') this.fetchButton.setAttribute('aria-busy', 'true');
    else this.fetchButton.removeAttribute('aria-busy');
    for (const [button, kind, word, count] of [
      [this.pullButton, 'pull', '拉取', entry.behind],
      [this.pushButton, 'push', '推送', entry.ahead],
    ]) {
      button.disabled = noRemote || Boolean(busy);
      button.title = noRemote ? '没有配置远端' : kind === 'pull' ? '从上游拉取（git pull）' : '推送到上游（git push）';
      button.replaceChildren(word, count ? h('span', { class: 'btn-count' }, count) : '');
      button.classList.toggle('is-busy', busy === kind);
      if (busy === kind) button.setAttribute('aria-busy', 'true');
      else button.removeAttribute('aria-busy');
    }
    this.renderTabCount();
  }

  renderTabCount() {
    // The number of files in the list below, a partly staged file counted once; nothing while
    // the list is being read.
    const count = this.fileCount;
    this.tabCount.hidden = !count;
    this.tabCount.textContent = count ? String(count) : '';
    this.tabButtons.changes.setAttribute('aria-label', count ? `改动（${count} 个文件）` : '改动');
  }

  renderBanner(entry) {
    const operation = operationInfo(entry);
    if (!operation) {
      this.banner.hidden = true;
      this.banner.replaceChildren();
      return;
    }
    const busy = this.activity.get(entry.id);
    const conflicted = entry.conflicted || 0;
    const text = [];
    const buttons = [];
    if (operation.id === 'merge') {
      text.push(conflicted
        ? `还有 ${conflicted} 个文件存在冲突：解决后勾选并暂存它们，再完成合并。`
        : '冲突已全部解决并暂存，可以完成合并。');
      buttons.push(h('button', {
        type: 'button',
        class: `btn btn-primary${busy === 'continue' ? ' is-busy' : ''}`,
        disabled: Boolean(busy) || conflicted > 0,
        title: conflicted ? '请先解决并暂存所有冲突文件' : '查看并修改 Git 准备好的合并说明后提交',
        onclick: () => this.continueMerge(),
      }, '完成合并'));
    } else {
      text.push(conflicted
        ? `还有 ${conflicted} 个文件存在冲突：逐个解决并标记为已解决后，再继续${operation.noun}。`
        : `冲突已全部解决，可以继续${operation.noun}；也可以中止，回到开始之前的状态。`);
      buttons.push(h('button', {
        type: 'button',
        class: `btn btn-primary${busy === 'continue' ? ' is-busy' : ''}`,
        disabled: Boolean(busy) || conflicted > 0,
        title: conflicted ? '请先解决所有冲突文件' : `继续${operation.noun}`,
        onclick: () => this.continueOperation(),
      }, `继续${operation.noun}`));
    }
    buttons.push(h('button', {
      type: 'button',
      class: `btn btn-danger-outline${busy === 'abort' ? ' is-busy' : ''}`,
      disabled: Boolean(busy),
      onclick: () => this.abortOperation(),
    }, operation.abort));
    const failure = this.opErrors.get(entry.id);
    if (failure) this.opError.show(failure.error, failure.fallback);
    else this.opError.clear();
    this.banner.replaceChildren(
      h('div', { class: 'op-banner-main' },
        h('strong', { class: 'op-banner-title' }, operation.label),
        h('span', { class: 'op-banner-text' }, text.join(''))),
      h('div', { class: 'op-banner-actions' }, buttons),
      conflictList({
        repoId: entry.id,
        paths: conflictedPaths(this.changes.filesByRepo.get(entry.id)),
        operationId: operation.id,
        disabled: Boolean(busy),
        run: (step, fallback) => this.conflictStep(entry.id, step, fallback),
        onOpenFailed: (error) => showError(error, '无法打开文件'),
      }),
      this.opError.el,
    );
    this.banner.hidden = false;
  }

  showTab(tab, { force = false, focus = false } = {}) {
    if (!this.entry) return;
    const switched = tab !== this.tab;
    this.tab = tab;
    for (const [name, button] of Object.entries(this.tabButtons)) {
      const on = name === tab;
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
      button.tabIndex = on ? 0 : -1;
      this.panels[name].hidden = !on;
    }
    if (focus) this.tabButtons[tab].focus();
    const panel = tab === 'changes' ? this.changes : this.history;
    if (force || switched) panel.load(this.entry.id, { keep: !force });
  }

  onTabKey(event) {
    const names = TABS.map(([name]) => name);
    const index = names.indexOf(this.tab);
    const target = {
      ArrowRight: names[(index + 1) % names.length],
      ArrowLeft: names[(index - 1 + names.length) % names.length],
      Home: names[0],
      End: names[names.length - 1],
    }[event.key];
    if (!target) return;
    event.preventDefault();
    this.showTab(target, { focus: true });
  }

  /** Re-reads what is on screen without resetting it. */
  refresh() {
    if (!this.entry || !this.entry.is_git) return Promise.resolve();
    return (this.tab === 'changes' ? this.changes : this.history).load(this.entry.id, { keep: true });
  }

  repoChanged(id, info = {}) {
    this.onRepoChanged(id);
    if (info.committed && this.tab === 'history' && this.entry?.id === id) this.history.load(id, { keep: true });
  }

  /** Applies a local outcome to a repository's entry, in the list and here. */
  patchEntry(id, make) {
    const entry = this.entryOf(id);
    if (!entry || !entry.is_git) return;
    const fields = changedFields(entry, make(entry));
    if (Object.keys(fields).length) this.onPatch(id, fields);
  }

  localChange(id, files, extra = {}) {
    this.patchEntry(id, (entry) => withChanges(entry, files, extra.committed
      ? { last_updated: nowSeconds(), ahead: entry.upstream ? (entry.ahead || 0) + 1 : entry.ahead }
      : {}));
  }

  setActivity(id, kind) {
    if (kind) this.activity.set(id, kind);
    else this.activity.delete(id);
    if (this.entry?.id === id && this.entry.is_git) this.render(this.entry);
  }

  /** "最近获取：…" from Git's own record of the last fetch; "从未获取" without one. */
  lastFetchFact(id) {
    if (!this.lastFetch.has(id)) return null;
    const seconds = this.lastFetch.get(id);
    return seconds
      ? h('span', { class: 'fact fact-fetch', title: `最近获取：${absoluteTime(seconds)}` }, `最近获取：${relativeTime(seconds)}`)
      : h('span', { class: 'fact fact-fetch fact-muted' }, '从未获取');
  }

  async loadLastFetch(id) {
    try {
      const reply = await api.lastFetch(id);
      this.lastFetch.set(id, reply.last_fetch ?? null);
    } catch {
      this.lastFetch.delete(id);
    }
    if (this.entry?.id === id && this.entry.is_git) this.renderHead(this.entry);
  }

  /** After fetching everything: the time shown for the repository on screen is read again. */
  refreshLastFetch() {
    if (this.entry?.is_git) this.loadLastFetch(this.entry.id);
  }

  async openFolder(open) {
    const entry = this.entry;
    if (!entry) return;
    try {
      await open(entry.id);
    } catch (error) {
      showError(error, '无法打开文件夹');
    }
  }

  /** `mode` ('merge' or 'rebase') for a pull of a branch that has commits of its own. */
  async remote(action, mode = null) {
    const entry = this.entry;
    if (!entry || this.activity.has(entry.id)) return;
    if (action === 'pull' && !mode && isDiverged(entry)) {
      mode = await choosePullMode(entry);
      if (!mode) return;
      if (this.entry?.id !== entry.id || this.activity.has(entry.id)) return;
    }
    const word = { fetch: '获取', push: '推送', pull: '拉取' }[action];
    this.outputs.delete(entry.id);
    this.setActivity(entry.id, action);
    let reply;
    try {
      reply = await (action === 'pull' ? api.pull(entry.id, mode) : { fetch: api.fetch, push: api.push }[action](entry.id));
    } catch (error) {
      // Git refused to choose between a merge and a rebase: the user chooses, and the pull runs again.
      if (action === 'pull' && !mode && /divergent branches/i.test(error.output || '')) {
        this.setActivity(entry.id, null);
        const chosen = await choosePullMode(entry);
        if (chosen && this.entry?.id === entry.id) {
          this.remote('pull', chosen);
          return;
        }
      }
      // Shown once, where it happened: in this repository's output area.
      this.outputs.set(entry.id, { title: `${word}失败`, error });
      this.setActivity(entry.id, null);
      this.onRepoChanged(entry.id);
      return;
    }
    this.outputs.set(entry.id, { title: `${word}完成`, text: reply.output || '' });
    if (action === 'fetch') {
      this.lastFetch.set(entry.id, reply.last_fetch ?? null);
    } else {
      this.patchEntry(entry.id, (current) => withState({ ...current, ...(action === 'push' ? { ahead: 0 } : { behind: 0 }) }));
    }
    this.setActivity(entry.id, null);
    showSuccess(`${entry.name}：${word}完成`);
    this.onRepoChanged(entry.id);
    if (this.entry?.id === entry.id) this.refresh();
  }

  renderOutput() {
    const outcome = this.entry ? this.outputs.get(this.entry.id) : null;
    if (!outcome) {
      this.output.hidden = true;
      return;
    }
    const close = h('button', {
      type: 'button',
      class: 'icon-btn',
      'aria-label': '关闭',
      title: '关闭',
      onclick: () => {
        this.outputs.delete(this.entry.id);
        this.output.hidden = true;
      },
    }, '×');
    this.output.className = `op-output${outcome.error ? ' is-error' : ''}`;
    this.output.setAttribute('role', outcome.error ? 'alert' : 'status');
    const text = (outcome.text || '').trim();
    this.output.replaceChildren(
      h('div', { class: 'op-head' }, h('span', null, outcome.title), close),
      outcome.error
        ? h('div', { class: 'op-text op-error' }, errorContent(outcome.error, outcome.title))
        : text ? h('pre', { class: 'op-text' }, text) : h('div', { class: 'op-text op-empty' }, 'Git 没有输出内容'),
    );
    this.output.hidden = false;
  }

  async continueMerge() {
    const entry = this.entry;
    if (!entry || this.activity.has(entry.id)) return;
    this.opErrors.delete(entry.id);
    this.setActivity(entry.id, 'continue');
    let reply;
    try {
      reply = await editAndFinishMerge(entry.id);
    } catch (error) {
      this.opErrors.set(entry.id, { error, fallback: '完成合并失败' });
      this.setActivity(entry.id, null);
      this.onRepoChanged(entry.id);
      return;
    }
    if (!reply) {  // cancelled: the merge stays as it was
      this.setActivity(entry.id, null);
      return;
    }
    this.patchEntry(entry.id, (current) => withState({
      ...current,
      operation: null,
      conflicted: 0,
      last_updated: nowSeconds(),
      ahead: current.upstream ? (current.ahead || 0) + 1 : current.ahead,
    }));
    this.setActivity(entry.id, null);
    showSuccess(reply.message || '合并已完成');
    this.onRepoChanged(entry.id);
    if (this.entry?.id === entry.id) {
      this.changes.refresh();
      if (this.tab === 'history') this.history.load(entry.id, { keep: true });
    }
  }

  /** One step on a conflicted file; the list and the entry are read again after it. */
  async conflictStep(id, step, fallback) {
    if (this.activity.has(id)) return;
    this.opErrors.delete(id);
    this.setActivity(id, 'resolve');
    let reply;
    try {
      reply = await step();
    } catch (error) {
      this.opErrors.set(id, { error, fallback });
    }
    this.setActivity(id, null);
    if (reply) showSuccess(reply.message);
    this.onRepoChanged(id);
    if (this.entry?.id === id) this.changes.refresh();
  }

  /** "继续" for a rebase, cherry-pick or revert, with the message Git would have asked for. */
  async continueOperation() {
    const entry = this.entry;
    const operation = operationInfo(entry);
    if (!entry || !operation || this.activity.has(entry.id)) return;
    this.opErrors.delete(entry.id);
    this.setActivity(entry.id, 'continue');
    let reply;
    try {
      reply = await editAndContinue(entry.id, operation);
    } catch (error) {
      this.opErrors.set(entry.id, { error, fallback: `继续${operation.noun}失败` });
    }
    if (reply?.finished) this.patchEntry(entry.id, (current) => withState({ ...current, operation: null, conflicted: 0 }));
    this.setActivity(entry.id, null);
    if (reply) showSuccess(reply.message);
    this.onRepoChanged(entry.id);
    if (this.entry?.id === entry.id) {
      this.changes.refresh();
      if (this.tab === 'history') this.history.load(entry.id, { keep: true });
    }
  }

  async abortOperation() {
    const entry = this.entry;
    const operation = operationInfo(entry);
    if (!entry || !operation || this.activity.has(entry.id)) return;
    const go = await confirmAction({
      title: `${operation.abort}？`,
      message: `Git 会放弃这次${operation.noun}，把仓库恢复到${operation.noun}开始之前的状态；已经解决的冲突也会丢失。`,
      confirmLabel: operation.abort,
      danger: true,
    });
    if (!go) return;
    this.opErrors.delete(entry.id);
    this.setActivity(entry.id, 'abort');
    let reply;
    try {
      reply = await api.abortOperation(entry.id);
    } catch (error) {
      this.opErrors.set(entry.id, { error, fallback: `${operation.abort}失败` });
      this.setActivity(entry.id, null);
      this.onRepoChanged(entry.id);
      return;
    }
    this.patchEntry(entry.id, (current) => withState({ ...current, operation: null, conflicted: 0 }));
    this.setActivity(entry.id, null);
    showSuccess(reply.message || operation.done);
    this.onRepoChanged(entry.id);
    if (this.entry?.id === entry.id) this.refresh();
  }

  /** After a switch, a new branch or a publish: the list, and what is on screen, read again. */
  branchChanged(id) {
    this.onRepoChanged(id);
    if (this.entry?.id !== id) return;
    this.refresh();
    if (this.tab === 'history') this.history.load(id, { keep: true });
  }

  focusCommit() {
    if (!this.entry?.is_git) return;
    if (this.tab !== 'changes') this.showTab('changes');
    this.changes.focusMessage();
  }
}
