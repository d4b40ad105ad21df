// The changed files of one repository with a check box each.
//
// The selection must never change behind the user's back. The first time a repository's files are
// shown, every file is ticked except those in conflict. After that only the user ticks: a file
// that appears on a later read (the window regained focus, "r", after an action) starts unticked
// and is marked as new until the user has seen it; a file the user unticked stays unticked. A file
// in conflict is never ticked for the user. What the user chose is kept per repository for as long
// as the page is open.
//
// Keyboard: ↑/↓ (Home/End) move between files, Enter or Space opens the file's diff, ← moves to
// the file's check box and → back. Rows are kept by path, so a refresh keeps the focus.

import { h } from './dom.js';
import { isConflicted } from './repo-state.js';

const STATUS_WORDS = {
  M: '修改',
  A: '新增',
  D: '删除',
  R: '重命名',
  C: '复制',
  T: '类型变更',
  U: '冲突',
  '?': '未跟踪',
};

function splitPath(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? ['', path] : [path.slice(0, slash + 1), path.slice(slash + 1)];
}

function sideWord(file) {
  // A file in conflict is on both sides only because Git lists it so; its tag says 冲突.
  if (file.untracked || isConflicted(file)) return '';
  if (file.staged && file.unstaged) return '部分暂存';
  if (file.staged) return '已暂存';
  return '';
}

/** What the user has chosen in one repository. */
class Choice {
  constructor() {
    this.known = null; // paths shown so far; null before the first read
    this.checked = new Set();
    this.fresh = new Set(); // appeared since the user last looked
    this.conflicted = new Set();
  }

  take(files) {
    const present = new Set(files.map((f) => f.path));
    const first = this.known === null;
    if (first) this.known = new Set();
    for (const path of [...this.known]) {
      if (present.has(path)) continue;
      // Gone (committed, reverted): if it comes back, it is a new file again.
      this.known.delete(path);
      this.checked.delete(path);
      this.fresh.delete(path);
    }
    const conflicted = new Set();
    for (const file of files) {
      const conflict = isConflicted(file);
      if (conflict) conflicted.add(file.path);
      if (!this.known.has(file.path)) {
        this.known.add(file.path);
        if (first) {
          if (!conflict) this.checked.add(file.path);
        } else {
          this.fresh.add(file.path);
        }
      } else if (conflict && !this.conflicted.has(file.path)) {
        // A file that has just gone into conflict leaves the selection.
        this.checked.delete(file.path);
      }
    }
    this.conflicted = conflicted;
  }
}

export class FileList {
  /** `rowExtra(file)`: an element shown at the end of the file's row (its menu), or null. */
  constructor({ onOpen, onSelectionChange, rowExtra = null }) {
    this.onOpen = onOpen;
    this.rowExtra = rowExtra;
    this.onSelectionChange = onSelectionChange;
    this.files = [];
    this.choices = new Map(); // repository id -> Choice
    this.repoId = null;
    this.choice = new Choice();
    this.loading = false;
    this.openPath = null;
    this.activePath = null; // the row in the tab order
    this.activeColumn = 'open';
    this.rows = new Map(); // path -> { li, box, button, signature }

    this.allBox = h('input', { type: 'checkbox', class: 'check-all', 'aria-label': '全选', onchange: () => this.toggleAll() });
    this.summary = h('span', { class: 'files-summary', 'aria-live': 'polite' });
    this.head = h('label', { class: 'files-head' }, this.allBox, this.summary);
    this.list = h('ul', { class: 'file-list', 'aria-label': '改动的文件' });
    this.empty = h('li', { class: 'files-empty' });
    this.list.addEventListener('change', (event) => {
      const box = event.target.closest('.file-row input[type=checkbox]');
      if (!box) return;
      this.setChecked(box.closest('.file-row').dataset.path, box.checked);
    });
    this.list.addEventListener('click', (event) => {
      const li = event.target.closest('.file-row');
      if (!li || event.target.closest('input[type=checkbox], .row-extra')) return;
      this.onOpen(li.dataset.path);
    });
    this.list.addEventListener('keydown', (event) => this.onKey(event));
    this.list.addEventListener('focusin', (event) => {
      const li = event.target.closest('.file-row');
      if (!li) return;
      this.activeColumn = event.target.matches('input[type=checkbox]') ? 'check' : 'open';
      this.setActive(li.dataset.path);
    });
    this.el = h('div', { class: 'files' }, this.head, this.list);
  }

  /** Switches to another repository; its earlier choices come back, its files are read anew. */
  showRepo(repoId) {
    // Leaving a repository means its new files have been seen.
    this.choice.fresh.clear();
    if (!this.choices.has(repoId)) this.choices.set(repoId, new Choice());
    this.repoId = repoId;
    this.choice = this.choices.get(repoId);
    this.openPath = null;
    this.activePath = null;
    this.files = [];
    this.loading = true;
    this.render();
  }

  setFiles(files) {
    this.loading = false;
    this.files = files;
    this.choice.take(files);
    this.render();
  }

  /** Files changed by an action of the page itself: nothing becomes new, nothing is ticked. */
  replaceFiles(files) {
    const present = new Set(files.map((f) => f.path));
    for (const file of files) this.choice.known?.add(file.path);
    for (const path of [...this.choice.checked]) if (!present.has(path)) this.choice.checked.delete(path);
    this.files = files;
    this.render();
  }

  render() {
    const present = new Set();
    let previous = null;
    for (const file of this.files) {
      present.add(file.path);
      let row = this.rows.get(file.path);
      if (!row) {
        row = this.makeRow(file.path);
        this.rows.set(file.path, row);
      }
      this.fillRow(row, file);
      const expected = previous ? previous.nextSibling : this.list.firstChild;
      if (expected !== row.li) this.list.insertBefore(row.li, expected);
      previous = row.li;
    }
    for (const [path, row] of this.rows) {
      if (present.has(path)) continue;
      row.li.remove();
      this.rows.delete(path);
    }
    if (this.activePath !== null && !present.has(this.activePath)) this.activePath = null;
    this.syncTabOrder();
    this.empty.textContent = this.loading ? '正在读取改动…' : '没有待提交的改动';
    if (!this.files.length) this.list.append(this.empty);
    else this.empty.remove();
    this.syncHead();
  }

  makeRow(path) {
    const box = h('input', { type: 'checkbox', tabindex: '-1' });
    const button = h('button', { type: 'button', class: 'file-open', tabindex: '-1' });
    const extra = h('span', { class: 'row-extra' });
    const li = h('li', { class: 'file-row', dataset: { path } }, box, button, extra);
    return { li, box, button, extra, signature: '' };
  }

  fillRow(row, file) {
    const conflict = isConflicted(file);
    const fresh = this.choice.fresh.has(file.path);
    const checked = this.choice.checked.has(file.path);
    const open = file.path === this.openPath;
    row.li.classList.toggle('is-open', open);
    row.li.classList.toggle('is-conflict', conflict);
    row.li.classList.toggle('is-fresh', fresh);
    row.box.checked = checked;
    row.box.setAttribute('aria-label', `选择 ${file.path}`);
    if (open) row.button.setAttribute('aria-current', 'true');
    else row.button.removeAttribute('aria-current');
    const status = file.untracked ? '?' : conflict ? 'U' : file.status;
    const side = sideWord(file);
    const signature = JSON.stringify([file, conflict, fresh]);
    if (row.signature === signature) return;
    row.signature = signature;
    const [dir, base] = splitPath(file.path);
    const statusWord = STATUS_WORDS[status] || status;
    // A rename names the file it came from: "old → new".
    const named = file.old_path ? `${file.old_path} → ${file.path}` : file.path;
    row.li.title = named;
    row.button.setAttribute('aria-label',
      [named, file.submodule ? '子模块' : '', statusWord, conflict && status !== 'U' ? '冲突' : '', side, fresh ? '新出现' : '']
        .filter(Boolean).join('，'));
    row.button.replaceChildren(...[
      h('span', { class: `status status-${status === '?' ? 'new' : status}`, title: statusWord, 'aria-hidden': 'true' },
        status === '?' ? '+' : status),
      h('span', { class: 'file-path', 'aria-hidden': 'true' },
        file.old_path ? h('span', { class: 'file-old' }, `${file.old_path} → `) : null,
        h('span', { class: 'file-dir' }, dir), h('span', { class: 'file-base' }, base)),
      file.submodule
        ? h('span', { class: 'side-tag side-submodule', title: '子模块：其中的改动需要先在子模块里提交', 'aria-hidden': 'true' }, '子模块')
        : null,
      conflict ? h('span', { class: 'side-tag side-conflict', title: 'Git 报告这个文件存在冲突', 'aria-hidden': 'true' }, '冲突') : null,
      side ? h('span', { class: `side-tag ${side === '已暂存' ? 'side-staged' : 'side-partial'}`, 'aria-hidden': 'true' }, side) : null,
      fresh ? h('span', { class: 'side-tag side-fresh', title: '上次查看之后出现的文件，未勾选', 'aria-hidden': 'true' }, '新') : null,
    ].filter(Boolean));
    row.extra.replaceChildren(...[this.rowExtra?.(file)].filter(Boolean));
  }

  setChecked(path, on) {
    if (on) this.choice.checked.add(path);
    else this.choice.checked.delete(path);
    this.see(path);
    this.syncHead();
  }

  /** The user has looked at this file: it is no longer marked as new. */
  see(path) {
    if (!this.choice.fresh.delete(path)) return;
    const row = this.rows.get(path);
    const file = this.files.find((f) => f.path === path);
    if (row && file) this.fillRow(row, file);
    this.syncHead();
  }

  setOpen(path) {
    this.openPath = path;
    if (path !== null) {
      this.activePath = path;
      this.see(path);
    }
    for (const file of this.files) {
      const row = this.rows.get(file.path);
      if (row) this.fillRow(row, file);
    }
    this.syncTabOrder();
  }

  selectedPaths() {
    return this.files.map((f) => f.path).filter((p) => this.choice.checked.has(p));
  }

  toggleAll() {
    const on = this.allBox.checked;
    for (const file of this.files) {
      if (on) this.choice.checked.add(file.path);
      else this.choice.checked.delete(file.path);
    }
    this.choice.fresh.clear();
    for (const file of this.files) this.fillRow(this.rows.get(file.path), file);
    this.syncHead();
  }

  syncHead() {
    const total = this.files.length;
    const chosen = this.selectedPaths().length;
    this.allBox.checked = total > 0 && chosen === total;
    this.allBox.indeterminate = chosen > 0 && chosen < total;
    this.allBox.disabled = total === 0;
    const fresh = this.files.filter((f) => this.choice.fresh.has(f.path)).length;
    if (this.loading) this.summary.textContent = '正在读取改动…';
    else if (!total) this.summary.textContent = '没有改动';
    else this.summary.textContent = `已选 ${chosen} / ${total} 个文件${fresh ? ` · ${fresh} 个新文件未勾选` : ''}`;
    this.onSelectionChange(chosen, this.loading ? null : total);
  }

  // ---- keyboard ----

  setActive(path) {
    if (this.activePath === path) return;
    this.activePath = path;
    this.syncTabOrder();
  }

  /** Exactly one control of the list is in the tab order: the active row's, in its column. */
  syncTabOrder() {
    const active = this.activePath ?? this.files[0]?.path ?? null;
    for (const [path, row] of this.rows) {
      const on = path === active;
      row.button.tabIndex = on && this.activeColumn === 'open' ? 0 : -1;
      row.box.tabIndex = on && this.activeColumn === 'check' ? 0 : -1;
    }
  }

  focusRow(path, column = this.activeColumn) {
    const row = this.rows.get(path);
    if (!row) return;
    this.activeColumn = column;
    this.activePath = path;
    this.syncTabOrder();
    (column === 'check' ? row.box : row.button).focus();
  }

  onKey(event) {
    const li = event.target.closest('.file-row');
    if (!li || event.altKey || event.ctrlKey || event.metaKey) return;
    const paths = this.files.map((f) => f.path);
    const index = paths.indexOf(li.dataset.path);
    const onBox = event.target.matches('input[type=checkbox]');
    let target = null;
    let column = onBox ? 'check' : 'open';
    switch (event.key) {
      case 'ArrowDown': target = paths[Math.min(paths.length - 1, index + 1)]; break;
      case 'ArrowUp': target = paths[Math.max(0, index - 1)]; break;
      case 'Home': target = paths[0]; break;
      case 'End': target = paths[paths.length - 1]; break;
      case 'ArrowLeft': target = li.dataset.path; column = 'check'; break;
      case 'ArrowRight': target = li.dataset.path; column = 'open'; break;
      case 'Enter':
        if (!onBox) return; // the button opens the file by itself
        target = null;
        this.onOpen(li.dataset.path);
        break;
      default: return;
    }
    event.preventDefault();
    if (target !== null && target !== undefined) this.focusRow(target, column);
  }
}
