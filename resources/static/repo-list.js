// The repository list in the sidebar. Rows are kept by id and rebuilt only when their entry
// changed, so a refresh on every window focus neither flickers nor loses the scroll position,
// the keyboard focus or the selection. Only the rows near the view are in the document
// (each row's height follows from what it shows), so a thousand repositories scroll, filter and
// refresh as lightly as ten; rows arriving during a scan are put in their place once per frame.

import { h } from './dom.js';
import { urgencyIndex } from './list-order.js';
import { VirtualList } from './virtual-list.js';
import { preference, setPreference } from './preferences.js';
import { relativeTime, absoluteTime } from './format.js';
import {
  branchLabel, conflictCount, groupFolders, isDiverged, isUnpublished, listState, operationInfo, readFailure,
} from './repo-state.js';

const ACTION_STATES = [
  ['unreadable', '无法读取'],
  ['conflict', '冲突'],
  ['modify', '待暂存'],
  ['diverged', '已分叉'],
  ['commit', '待提交'],
  ['push', '待推送'],
  ['pull', '待拉取'],
  ['clean', '干净'],
];

function searchText(entry) {
  return [
    entry.name,
    entry.relative_path,
    branchLabel(entry),
    entry.project_description,
    entry.project_stage_label,
    entry.is_git ? listState(entry).label : null,
    readFailure(entry),
    entry.remote_repo_name,
  ]
    .filter(Boolean)
    .join('\n')
    .toLowerCase();
}

function countToken(value, label, cls) {
  if (!(value > 0)) return null;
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
  const shown = listState(entry);
  const failure = readFailure(entry);
  const conflicts = conflictCount(entry);
  // The badge says 已分叉 itself when the branch only waits for a push.
  const diverged = isDiverged(entry) && shown.state !== 'diverged';
  const line2 = h(
    'div',
    { class: 'row-line2' },
    h('span', { class: `action-badge action-${shown.state}`, title: failure || (conflicts ? `${conflicts} 个文件存在冲突` : null) },
      shown.label),
    operation ? h('span', { class: 'flag-badge flag-operation', title: conflicts ? `${conflicts} 个文件存在冲突` : operation.label }, operation.label) : null,
    diverged ? h('span', { class: 'flag-badge flag-diverged', title: '本地和远端都有新提交：请先拉取，再推送' }, '已分叉') : null,
    !failure && isUnpublished(entry)
      ? h('span', { class: 'flag-badge flag-unpublished', title: entry.has_remote ? '分支没有上游分支，提交尚未发布到远端' : '没有配置远端，提交只在本机' }, '未发布')
      : null,
    failure ? null : h('span', {
      class: 'branch',
      title: entry.upstream ? `分支 ${branchLabel(entry)} → ${entry.upstream}` : `分支 ${branchLabel(entry)}`,
    }, branchLabel(entry)),
    // Git lists a file in conflict as staged and as modified too: here it is counted once.
    countToken(entry.staged - conflicts, '暂存', 'tok-staged'),
    countToken(entry.modified - conflicts, '修改', 'tok-modified'),
    countToken(entry.untracked, '未跟踪', 'tok-untracked'),
    entry.ahead ? h('span', { class: 'tok tok-ahead', title: `有 ${entry.ahead} 个提交尚未推送` }, '↑', h('b', null, entry.ahead)) : null,
    entry.behind ? h('span', { class: 'tok tok-behind', title: `远端有 ${entry.behind} 个新提交` }, '↓', h('b', null, entry.behind)) : null,
    h('span', { class: `stage-pill stage-${entry.project_stage_color}${entry.project_stage ? '' : ' is-unset'}` },
      entry.project_stage_label),
  );
  const desc = entry.project_description
    ? h('div', { class: 'row-desc', title: entry.project_description }, entry.project_description)
    : null;
  const reason = failure ? h('div', { class: 'row-error', title: failure }, failure) : null;
  return [line1, line2, reason, desc];
}

let rowCounter = 0;

const ATTENTION_KEY = 'attention_only';
const GROUP_KEY = 'group_by_folder';

/** Needs the user: anything but a clean repository, an operation in progress included. */
function needsAttention(entry) {
  return entry.is_git === true && (listState(entry).state !== 'clean' || Boolean(entry.operation));
}

/** The folder an entry lies in, relative to the scan root ("" for the scan root itself). */
function parentFolder(entry) {
  const rel = entry.id === '__scan_root__' ? '' : String(entry.relative_path || '');
  const slash = rel.lastIndexOf('/');
  return slash < 0 ? '' : rel.slice(0, slash);
}

function remembered(key) {
  return preference(key) === true;
}

function remember(key, on) {
  setPreference(key, on);
}

// The fixed heights the list lays rows out with; app.css draws rows at exactly these heights.
const GEOMETRY_DEFAULTS = { row: 61, note: 22, head: 26 };

function readGeometry(container) {
  const style = getComputedStyle(container);
  const px = (name, fallback) => parseFloat(style.getPropertyValue(name)) || fallback;
  return {
    row: px('--repo-row-height', GEOMETRY_DEFAULTS.row),
    note: px('--repo-row-note-height', GEOMETRY_DEFAULTS.note),
    head: px('--repo-group-head-height', GEOMETRY_DEFAULTS.head),
  };
}

/** Lines under the two of every row: why Git could not read it, its description. */
function noteLines(entry) {
  if (entry.is_git !== true) return 0;
  return (readFailure(entry) ? 1 : 0) + (entry.project_description ? 1 : 0);
}

const MARGIN_ROWS = 30;

// Keys of the headings among the row ids, which are paths and never hold a NUL.
const headKey = (folder) => `\0${folder}`;

export class RepoList {
  constructor({ container, filterInput, countsEl, chipsEl, attentionButton, groupButton, onSelect, onOpen }) {
    this.container = container;
    this.attentionButton = attentionButton;
    this.groupButton = groupButton;
    this.attentionOnly = remembered(ATTENTION_KEY);
    this.groupByFolder = remembered(GROUP_KEY);
    this.groupHeads = new Map(); // folder -> its heading element
    // While the pointer is over the list or a row has the focus, a newly settled order waits here
    // (the order on screen, new rows at its end) so rows never move under the user's hand.
    this.heldOrder = null;
    this.streaming = false;
    this.streamed = []; // entries of the running scan, in urgency order
    this.arriving = []; // entries not shown yet, shown together at the next frame
    this.beforeStream = []; // the list when the scan began
    this.streamFrame = null;
    this.filterInput = filterInput;
    this.countsEl = countsEl;
    this.chipsEl = chipsEl;
    this.onSelect = onSelect;
    this.onOpen = onOpen;  // Enter on the selected row
    this.entries = [];
    // id -> { el, built, signature, entry, groupSize, text }; `el` is made when the row is first
    // shown and rebuilt when shown again after its entry changed (`built` is its signature).
    this.rows = new Map();
    this.shownIds = []; // the rows the filters let through, in the order they stand
    this.geometry = readGeometry(container);
    // Thirty rows on each side of the view at least: a wheel flick lands on rows already laid
    // out, and a list of a few dozen repositories is in the page whole.
    this.view = new VirtualList(container, { margin: MARGIN_ROWS * this.geometry.row });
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
    const toggle = (button, key, flip) => {
      if (!button) return;
      button.addEventListener('click', () => {
        const on = flip();
        remember(key, on);
        this.renderToggles();
        this.arrange();
      });
    };
    toggle(attentionButton, ATTENTION_KEY, () => (this.attentionOnly = !this.attentionOnly));
    toggle(groupButton, GROUP_KEY, () => (this.groupByFolder = !this.groupByFolder));
    this.renderToggles();
    // A held order is applied once the pointer and the focus have both left the list.
    const release = () => setTimeout(() => {
      if (this.heldOrder && !this.isHeld()) {
        this.heldOrder = null;
        this.arrange();
      }
    });
    container.addEventListener('pointerleave', release);
    container.addEventListener('focusout', release);
    filterInput.addEventListener('input', () => {
      this.query = filterInput.value.trim().toLowerCase();
      this.arrange();
    });
    filterInput.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && filterInput.value) {
        filterInput.value = '';
        this.query = '';
        this.arrange();
        event.stopPropagation();
      } else if (event.key === 'ArrowDown' || event.key === 'Enter') {
        event.preventDefault();
        const first = this.shownIds[0];
        if (first !== undefined) this.select(first, { focus: true });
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
  update(reply, { requestedAt = Infinity, hold = false } = {}) {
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
    for (const entry of entries) {
      seen.add(entry.id);
      this.take(entry);
    }
    for (const [id, row] of this.rows) {
      if (!seen.has(id)) {
        row.el?.remove();
        this.rows.delete(id);
      }
    }
    // The order on screen stays while the user is on the list; rows it lacks go at its end.
    if (hold && this.isHeld()) {
      const shown = this.displayOrder().filter((id) => seen.has(id));
      const shownSet = new Set(shown);
      this.heldOrder = [...shown, ...entries.map((e) => e.id).filter((id) => !shownSet.has(id))];
    } else {
      this.heldOrder = null;
    }
    this.entries = entries;
    this.loaded = true;
    this.renderCounts(reply);
    this.arrange();
    this.container.scrollTop = scrollTop;
    this.view.render();
    if (this.selectedId !== null && !this.rows.has(this.selectedId)) {
      this.selectedId = null;
      this.view.keep(null);
      this.container.removeAttribute('aria-activedescendant');
      this.onSelect(null);
    }
  }

  /** Records `entry` as the row's content; its element follows when it is next shown. */
  take(entry) {
    const groupSize = this.groups.get(entry.id) || 0;
    const signature = JSON.stringify([entry, groupSize]);
    let row = this.rows.get(entry.id);
    if (!row) {
      row = { el: null, built: '', signature: '', entry, groupSize, text: '' };
      this.rows.set(entry.id, row);
    }
    if (row.signature !== signature) {
      row.signature = signature;
      row.entry = entry;
      row.groupSize = groupSize;
      row.text = searchText(entry);
    }
  }

  /** The row's element, made or brought up to date with its entry. */
  rowElement(row) {
    if (!row.el) {
      rowCounter += 1;
      row.el = h('div', { class: 'repo-row', role: 'option', id: `repo-row-${rowCounter}`, dataset: { id: row.entry.id }, 'aria-selected': 'false' });
    }
    if (row.built !== row.signature) {
      const { entry, groupSize } = row;
      row.el.replaceChildren(...buildRow(entry, groupSize).filter(Boolean));
      row.el.className = `repo-row${entry.is_git ? ` state-${listState(entry).state}` : groupSize ? ' is-group' : ' is-plain'}`;
      row.el.title = entry.path || '';
      row.el.style.height = `${this.rowHeight(entry)}px`;
      row.built = row.signature;
      this.markSelected(row.el, entry.id === this.selectedId);
    }
    return row.el;
  }

  rowHeight(entry) {
    return this.geometry.row + noteLines(entry) * this.geometry.note;
  }

  headElement(folder) {
    let head = this.groupHeads.get(folder);
    if (!head) {
      head = h('div', { class: 'repo-group-head', role: 'presentation', dataset: { folder } },
        folder ? `${folder}/` : '扫描目录');
      head.style.height = `${this.geometry.head}px`;
      this.groupHeads.set(folder, head);
    }
    return head;
  }

  isHeld() {
    return this.container.matches(':hover') || this.container.contains(document.activeElement);
  }

  /** Ids in the order the rows should stand: the held order, else the list's own. */
  displayOrder() {
    return this.heldOrder ?? this.entries.map((e) => e.id);
  }

  matchesFilters(row) {
    const matchesText = !this.query || row.text.includes(this.query);
    const matchesState = !this.stateFilter || (row.entry.is_git && listState(row.entry).state === this.stateFilter);
    const matchesAttention = !this.attentionOnly || needsAttention(row.entry);
    return matchesText && matchesState && matchesAttention;
  }

  /**
   * Lays out the rows the filters let through in display order, under a heading per folder when
   * grouping, and renders what is near the view. Elements already on screen stay as they are.
   */
  arrange() {
    const ids = this.displayOrder().filter((id) => this.rows.has(id));
    const shown = ids.filter((id) => this.matchesFilters(this.rows.get(id)));
    const rowItem = (id) => {
      const row = this.rows.get(id);
      return { key: id, height: this.rowHeight(row.entry), element: () => this.rowElement(row) };
    };
    const items = [];
    const usedHeads = new Set();
    if (this.groupByFolder) {
      const groups = new Map();
      for (const id of ids) {
        const folder = parentFolder(this.rows.get(id).entry);
        if (!groups.has(folder)) groups.set(folder, []);
        usedHeads.add(folder);
      }
      for (const id of shown) groups.get(parentFolder(this.rows.get(id).entry)).push(id);
      const folders = [...groups.keys()].sort((a, b) => {
        if (!a || !b) return a ? 1 : b ? -1 : 0;
        const la = a.toLowerCase();
        const lb = b.toLowerCase();
        return la < lb ? -1 : la > lb ? 1 : 0;
      });
      this.shownIds = [];
      for (const folder of folders) {
        const members = groups.get(folder);
        if (!members.length) continue;
        const head = this.headElement(folder);
        items.push({ key: headKey(folder), height: this.geometry.head, head: true, element: () => head });
        for (const id of members) items.push(rowItem(id));
        this.shownIds.push(...members);
      }
    } else {
      for (const id of shown) items.push(rowItem(id));
      this.shownIds = shown;
    }
    for (const folder of this.groupHeads.keys()) {
      if (!usedHeads.has(folder)) this.groupHeads.delete(folder);
    }
    this.view.keep(this.selectedId);
    this.view.setItems(items);

    const visible = shown.length;
    const filtered = this.query || this.stateFilter || this.attentionOnly;
    const parts = [`共 ${this.total} 个文件夹`, `Git 仓库 ${this.gitTotal} 个`];
    if (this.streaming) parts.unshift('正在扫描…');
    if (filtered) parts.push(`显示 ${visible} 个`);
    this.countsEl.textContent = parts.join(' · ');
    this.container.classList.toggle('is-empty', this.loaded && visible === 0);
    this.container.dataset.emptyText = this.rows.size === 0 ? '扫描目录下没有文件夹' : '没有符合筛选条件的仓库';
  }

  renderToggles() {
    for (const [button, on] of [[this.attentionButton, this.attentionOnly], [this.groupButton, this.groupByFolder]]) {
      if (!button) continue;
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      button.classList.toggle('is-on', on);
    }
  }

  /**
   * The start of a list that arrives entry by entry. `reset` drops the rows on screen first (another
   * scan root); otherwise they stay until the list has settled.
   */
  beginStream({ reset = false } = {}) {
    if (reset) this.update({ repos: [] });
    this.streaming = true;
    this.streamed = [];
    this.arriving = [];
    this.beforeStream = this.entries;
    this.container.setAttribute('aria-busy', 'true');
  }

  /** One more entry of a list still arriving: the entries of one frame are shown together. */
  addStreamed(entry) {
    this.arriving.push(entry);
    this.streamFrame ??= requestAnimationFrame(() => {
      this.streamFrame = null;
      this.showStreamed();
    });
  }

  /**
   * Puts the entries that arrived since the last frame in their place among those of the scan;
   * rows from before the scan keep theirs until it ends. Under the user's hand, new rows go at the
   * end instead, so nothing on screen moves.
   */
  showStreamed() {
    if (!this.streaming || !this.arriving.length) return;
    const batch = this.arriving;
    this.arriving = [];
    const arrived = new Set(this.streamed.map((e) => e.id));
    for (const entry of batch) {
      if (arrived.has(entry.id)) this.streamed.splice(this.streamed.findIndex((e) => e.id === entry.id), 1);
      this.streamed.splice(urgencyIndex(this.streamed, entry), 0, entry);
      arrived.add(entry.id);
    }
    const entries = [...this.beforeStream.filter((e) => !arrived.has(e.id)), ...this.streamed];
    const scrollTop = this.container.scrollTop;
    const groupsBefore = this.groups;
    this.groups = groupFolders(entries);
    for (const entry of batch) this.take(entry);
    // A folder becomes a group as its repositories arrive.
    for (const id of new Set([...groupsBefore.keys(), ...this.groups.keys()])) {
      const row = this.rows.get(id);
      if (row) this.take(row.entry);
    }
    if (this.isHeld()) {
      const order = this.heldOrder ?? this.displayOrder();
      const placed = new Set(order);
      this.heldOrder = [...order, ...batch.map((e) => e.id).filter((id) => !placed.has(id))];
    } else {
      this.heldOrder = null;
    }
    this.entries = entries;
    this.loaded = true;
    this.renderCounts({ total: entries.length, git_total: entries.filter((e) => e.is_git).length });
    this.arrange();
    this.container.scrollTop = scrollTop;
    this.view.render();
  }

  /** The list is complete: it takes the service's order, held while the user is on the list. */
  endStream(last, { requestedAt } = {}) {
    if (this.streamFrame !== null) cancelAnimationFrame(this.streamFrame);
    this.streamFrame = null;
    this.streaming = false;
    this.container.removeAttribute('aria-busy');
    if (!last) return;
    const byId = new Map([...this.streamed, ...this.arriving].map((e) => [e.id, e]));
    const repos = (last.order || []).map((id) => byId.get(id)).filter(Boolean);
    this.streamed = [];
    this.arriving = [];
    this.beforeStream = [];
    this.update({ repos, total: last.total, git_total: last.git_total }, { requestedAt, hold: true });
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
    this.update({ repos: this.entries, total: this.total, git_total: this.gitTotal }, { hold: true });
    this.patchedAt.set(id, performance.now());
  }

  renderCounts(reply) {
    this.total = reply.total ?? this.entries.length;
    this.gitTotal = reply.git_total ?? this.entries.filter((e) => e.is_git).length;
    const byState = new Map();
    for (const entry of this.entries) {
      if (!entry.is_git) continue;
      const { state } = listState(entry);
      byState.set(state, (byState.get(state) || 0) + 1);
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
            this.arrange();
          },
        },
        label,
        h('b', null, byState.get(state)),
      ),
    );
    this.chipsEl.replaceChildren(...chips);
  }

  markSelected(el, on) {
    el.classList.toggle('is-selected', on);
    el.setAttribute('aria-selected', on ? 'true' : 'false');
    // The list keeps the focus itself; assistive technology follows the selected row, which
    // stays in the document for it wherever the list is scrolled.
    if (on) this.container.setAttribute('aria-activedescendant', el.id);
  }

  select(id, { focus = false } = {}) {
    const row = this.rows.get(id);
    if (!row) return;
    if (this.selectedId !== null && this.selectedId !== id) {
      const old = this.rows.get(this.selectedId);
      if (old?.el) this.markSelected(old.el, false);
    }
    const changed = this.selectedId !== id;
    this.selectedId = id;
    this.view.keep(id);
    const index = this.view.indexOf(id);
    if (index >= 0) this.view.scrollToIndex(index);
    else this.view.render();
    this.markSelected(this.rowElement(row), true);
    if (focus) this.container.focus({ preventScroll: true });
    if (changed) this.onSelect(row.entry);
  }

  move(delta) {
    const ids = this.shownIds;
    if (!ids.length) return;
    const index = ids.indexOf(this.selectedId);
    const next = index < 0 ? (delta > 0 ? 0 : ids.length - 1) : Math.min(ids.length - 1, Math.max(0, index + delta));
    this.select(ids[next], { focus: true });
  }

  onKey(event) {
    if (event.key === 'ArrowDown') this.move(1);
    else if (event.key === 'ArrowUp') this.move(-1);
    else if (event.key === 'Home') this.move(-Infinity);
    else if (event.key === 'End') this.move(Infinity);
    else if (event.key === 'PageDown') this.move(10);
    else if (event.key === 'PageUp') this.move(-10);
    else if (event.key === 'Enter' && this.selected && this.onOpen) this.onOpen(this.selected);
    else return;
    event.preventDefault();
  }
}
