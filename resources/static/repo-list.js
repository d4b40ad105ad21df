// The repository list in the sidebar. Rows are kept by id and rebuilt only when their entry
// changed, so a refresh on every window focus neither flickers nor loses the scroll position,
// the keyboard focus or the selection, even with hundreds of repositories.

import { h } from './dom.js';
import { relativeTime, absoluteTime } from './format.js';
import { groupFolders, isDiverged, isUnpublished, operationInfo } from './repo-state.js';

const ACTION_STATES = [
  ['modify', '待暂存'],
  ['commit', '待提交'],
  ['push', '待推送'],
  ['pull', '待拉取'],
  ['clean', '干净'],
];

function searchText(entry) {
  return [
    entry.name,
    entry.relative_path,
    entry.branch,
    entry.project_description,
    entry.project_stage_label,
    entry.action_label,
    entry.remote_repo_name,
  ]
    .filter(Boolean)
    .join('\n')
    .toLowerCase();
}

function countToken(value, label, cls) {
  if (!value) return null;
  return h('span', { class: `tok ${cls}`, title: `${label} ${value} 个文件` }, label, h('b', null, value));
}

function buildRow(entry, groupSize) {
  const isGit = entry.is_git === true;
  const showPath = entry.relative_path && entry.relative_path !== entry.name;
  const line1 = h(
    'div',
    { class: 'row-line1' },
    h('span', { class: 'repo-name' }, entry.name),
    showPath ? h('span', { class: 'repo-path' }, entry.relative_path) : null,
    isGit && entry.last_updated
      ? h('time', { class: 'repo-time', title: `最近提交：${absoluteTime(entry.last_updated)}` },
        relativeTime(entry.last_updated))
      : null,
  );
  if (!isGit) {
    const badge = groupSize
      ? h('span', { class: 'action-badge action-group', title: '其中的文件夹是 Git 仓库' }, `仓库分组 · ${groupSize} 个仓库`)
      : h('span', { class: 'action-badge action-none' }, '非 Git 文件夹');
    return [line1, h('div', { class: 'row-line2' }, badge)];
  }
  const operation = operationInfo(entry);
  const diverged = isDiverged(entry);
  const line2 = h(
    'div',
    { class: 'row-line2' },
    h('span', { class: `action-badge action-${entry.action_state}` }, entry.action_label),
    operation ? h('span', { class: 'flag-badge flag-operation', title: entry.conflicted ? `${entry.conflicted} 个文件存在冲突` : operation.label }, operation.label) : null,
    diverged ? h('span', { class: 'flag-badge flag-diverged', title: '本地和远端都有新提交：请先拉取，再推送' }, '已分叉') : null,
    isUnpublished(entry)
      ? h('span', { class: 'flag-badge flag-unpublished', title: entry.has_remote ? '分支没有上游分支，提交尚未发布到远端' : '没有配置远端，提交只在本机' }, '未发布')
      : null,
    h('span', { class: 'branch', title: entry.upstream ? `分支 ${entry.branch} → ${entry.upstream}` : `分支 ${entry.branch}` },
      entry.branch),
    countToken(entry.staged, '暂存', 'tok-staged'),
    countToken(entry.modified, '修改', 'tok-modified'),
    countToken(entry.untracked, '未跟踪', 'tok-untracked'),
    entry.ahead ? h('span', { class: 'tok tok-ahead', title: `有 ${entry.ahead} 个提交尚未推送` }, '↑', h('b', null, entry.ahead)) : null,
    entry.behind ? h('span', { class: 'tok tok-behind', title: `远端有 ${entry.behind} 个新提交` }, '↓', h('b', null, entry.behind)) : null,
    h('span', { class: `stage-pill stage-${entry.project_stage_color}${entry.project_stage ? '' : ' is-unset'}` },
      entry.project_stage_label),
  );
  const desc = entry.project_description
    ? h('div', { class: 'row-desc', title: entry.project_description }, entry.project_description)
    : null;
  return [line1, line2, desc];
}

let rowCounter = 0;

export class RepoList {
  constructor({ container, filterInput, countsEl, chipsEl, onSelect }) {
    this.container = container;
    this.filterInput = filterInput;
    this.countsEl = countsEl;
    this.chipsEl = chipsEl;
    this.onSelect = onSelect;
    this.entries = [];
    this.rows = new Map(); // id -> { el, signature, entry, text }
    this.selectedId = null;
    this.query = '';
    this.stateFilter = null;
    this.loaded = false;
    this.groups = new Map(); // id of a group folder -> how many repositories it holds
    this.patchedAt = new Map(); // id -> when the page last changed the entry itself

    container.addEventListener('click', (event) => {
      const row = event.target.closest('.repo-row');
      if (row) this.select(row.dataset.id, { focus: false });
    });
    container.addEventListener('keydown', (event) => this.onKey(event));
    filterInput.addEventListener('input', () => {
      this.query = filterInput.value.trim().toLowerCase();
      this.applyFilter();
    });
    filterInput.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && filterInput.value) {
        filterInput.value = '';
        this.query = '';
        this.applyFilter();
        event.stopPropagation();
      } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
        event.preventDefault();
        const first = this.visibleRows()[0];
        if (first) this.select(first.dataset.id, { focus: true });
      }
    });
  }

  get selected() {
    return this.selectedId === null ? null : this.rows.get(this.selectedId)?.entry ?? null;
  }

  /**
   * Takes the list in the order the server sends it, which already puts what needs action first.
   * An entry the page changed itself after `requestedAt` is kept: that reply was read before the
   * change, and the read that follows confirms it.
   */
  update(reply, { requestedAt = Infinity } = {}) {
    const entries = (Array.isArray(reply.repos) ? reply.repos : []).map((entry) => {
      if (requestedAt === Infinity) return entry;
      const patched = this.patchedAt.get(entry.id);
      if (patched === undefined) return entry;
      if (patched > requestedAt) return this.rows.get(entry.id)?.entry ?? entry;
      this.patchedAt.delete(entry.id);
      return entry;
    });
    const scrollTop = this.container.scrollTop;
    const seen = new Set();
    this.groups = groupFolders(entries);
    let previous = null;
    for (const entry of entries) {
      seen.add(entry.id);
      const groupSize = this.groups.get(entry.id) || 0;
      const signature = JSON.stringify([entry, groupSize]);
      let row = this.rows.get(entry.id);
      if (!row) {
        rowCounter += 1;
        const el = h('div', { class: 'repo-row', role: 'option', id: `repo-row-${rowCounter}`, dataset: { id: entry.id }, 'aria-selected': 'false' });
        row = { el, signature: '', entry, text: '' };
        this.rows.set(entry.id, row);
      }
      if (row.signature !== signature) {
        row.el.replaceChildren(...buildRow(entry, groupSize).filter(Boolean));
        row.el.className = `repo-row${entry.is_git ? ` state-${entry.action_state}` : groupSize ? ' is-group' : ' is-plain'}`;
        row.el.title = entry.path || '';
        row.signature = signature;
        row.entry = entry;
        row.text = searchText(entry);
        if (entry.id === this.selectedId) this.markSelected(row.el, true);
      }
      // Only move nodes that are out of place: untouched nodes keep their layout and focus.
      const expected = previous ? previous.nextSibling : this.container.firstChild;
      if (expected !== row.el) this.container.insertBefore(row.el, expected);
      previous = row.el;
    }
    for (const [id, row] of this.rows) {
      if (!seen.has(id)) {
        row.el.remove();
        this.rows.delete(id);
      }
    }
    this.entries = entries;
    this.loaded = true;
    this.renderCounts(reply);
    this.applyFilter();
    this.container.scrollTop = scrollTop;
    if (this.selectedId !== null && !this.rows.has(this.selectedId)) {
      this.selectedId = null;
      this.container.removeAttribute('aria-activedescendant');
      this.onSelect(null);
    }
  }

  entry(id) {
    return this.rows.get(id)?.entry ?? null;
  }

  /** The repositories below a group folder, in list order. */
  membersOf(id) {
    const prefix = `${this.rows.get(id)?.entry.relative_path ?? id}/`;
    return this.entries.filter((e) => e.is_git && (e.relative_path || '').startsWith(prefix));
  }

  /** Replaces one entry locally (after a metadata change) without waiting for a full refresh. */
  patch(id, fields) {
    const row = this.rows.get(id);
    if (!row) return;
    const entry = { ...row.entry, ...fields };
    const index = this.entries.findIndex((e) => e.id === id);
    if (index >= 0) this.entries[index] = entry;
    this.update({ repos: this.entries, total: this.total, git_total: this.gitTotal });
    this.patchedAt.set(id, performance.now());
  }

  renderCounts(reply) {
    this.total = reply.total ?? this.entries.length;
    this.gitTotal = reply.git_total ?? this.entries.filter((e) => e.is_git).length;
    const byState = new Map();
    for (const entry of this.entries) {
      if (entry.is_git) byState.set(entry.action_state, (byState.get(entry.action_state) || 0) + 1);
    }
    if (this.stateFilter && !byState.get(this.stateFilter)) this.stateFilter = null;
    const chips = ACTION_STATES.filter(([state]) => byState.get(state)).map(([state, label]) =>
      h(
        'button',
        {
          type: 'button',
          class: `chip chip-${state}${this.stateFilter === state ? ' is-on' : ''}`,
          'aria-pressed': this.stateFilter === state ? 'true' : 'false',
          dataset: { state },
          onclick: () => {
            this.stateFilter = this.stateFilter === state ? null : state;
            this.renderCounts({ total: this.total, git_total: this.gitTotal });
            this.applyFilter();
          },
        },
        label,
        h('b', null, byState.get(state)),
      ),
    );
    this.chipsEl.replaceChildren(...chips);
  }

  applyFilter() {
    let visible = 0;
    for (const row of this.rows.values()) {
      const matchesText = !this.query || row.text.includes(this.query);
      const matchesState = !this.stateFilter || (row.entry.is_git && row.entry.action_state === this.stateFilter);
      const show = matchesText && matchesState;
      row.el.hidden = !show;
      if (show) visible += 1;
    }
    const filtered = this.query || this.stateFilter;
    const parts = [`共 ${this.total} 个文件夹`, `Git 仓库 ${this.gitTotal} 个`];
    if (filtered) parts.push(`显示 ${visible} 个`);
    this.countsEl.textContent = parts.join(' · ');
    this.container.classList.toggle('is-empty', this.loaded && visible === 0);
    this.container.dataset.emptyText = this.rows.size === 0 ? '扫描目录下没有文件夹' : '没有符合筛选条件的仓库';
  }

  visibleRows() {
    return [...this.container.children].filter((el) => el.classList.contains('repo-row') && !el.hidden);
  }

  markSelected(el, on) {
    el.classList.toggle('is-selected', on);
    el.setAttribute('aria-selected', on ? 'true' : 'false');
    // The list keeps the focus itself; assistive technology follows the selected row.
    if (on) this.container.setAttribute('aria-activedescendant', el.id);
  }

  select(id, { focus = false } = {}) {
    const row = this.rows.get(id);
    if (!row) return;
    if (this.selectedId !== null && this.selectedId !== id) {
      const old = this.rows.get(this.selectedId);
      if (old) this.markSelected(old.el, false);
    }
    const changed = this.selectedId !== id;
    this.selectedId = id;
    this.markSelected(row.el, true);
    row.el.scrollIntoView({ block: 'nearest' });
    if (focus) this.container.focus({ preventScroll: true });
    if (changed) this.onSelect(row.entry);
  }

  move(delta) {
    const rows = this.visibleRows();
    if (!rows.length) return;
    const index = rows.findIndex((el) => el.dataset.id === this.selectedId);
    const next = index < 0 ? (delta > 0 ? 0 : rows.length - 1) : Math.min(rows.length - 1, Math.max(0, index + delta));
    this.select(rows[next].dataset.id, { focus: true });
  }

  onKey(event) {
    if (event.key === 'ArrowDown') this.move(1);
    else if (event.key === 'ArrowUp') this.move(-1);
    else if (event.key === 'Home') this.move(-Infinity);
    else if (event.key === 'End') this.move(Infinity);
    else if (event.key === 'PageDown') this.move(10);
    else if (event.key === 'PageUp') this.move(-10);
    else return;
    event.preventDefault();
  }
}
