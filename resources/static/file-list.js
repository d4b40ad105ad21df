// The changed files of one repository with a check box each. Files are checked unless the user
// unchecked them, so a file that appears after a refresh joins the selection the way it would
// show up in `git status`; choices survive refreshes by path.

import { h } from './dom.js';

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

function sideTag(file) {
  if (file.untracked) return null;
  if (file.staged && file.unstaged) return h('span', { class: 'side-tag side-partial', title: '部分改动已暂存' }, '部分暂存');
  if (file.staged) return h('span', { class: 'side-tag side-staged', title: '改动已全部暂存' }, '已暂存');
  return null;
}

export class FileList {
  constructor({ onOpen, onSelectionChange }) {
    this.onOpen = onOpen;
    this.onSelectionChange = onSelectionChange;
    this.files = [];
    this.unchecked = new Set();
    this.openPath = null;
    this.allBox = h('input', { type: 'checkbox', class: 'check-all', 'aria-label': '全选', onchange: () => this.toggleAll() });
    this.summary = h('span', { class: 'files-summary' });
    this.head = h('label', { class: 'files-head' }, this.allBox, this.summary);
    this.list = h('ul', { class: 'file-list', role: 'list' });
    this.list.addEventListener('change', (event) => {
      const box = event.target.closest('input[type=checkbox]');
      if (!box) return;
      const path = box.closest('.file-row').dataset.path;
      if (box.checked) this.unchecked.delete(path);
      else this.unchecked.add(path);
      this.syncHead();
    });
    this.list.addEventListener('click', (event) => {
      if (event.target.closest('input[type=checkbox]')) return;
      const row = event.target.closest('.file-row');
      if (row) this.onOpen(row.dataset.path);
    });
    this.el = h('div', { class: 'files' }, this.head, this.list);
  }

  reset() {
    this.unchecked.clear();
    this.openPath = null;
    this.setFiles([]);
  }

  setFiles(files) {
    this.files = files;
    const present = new Set(files.map((f) => f.path));
    for (const path of this.unchecked) if (!present.has(path)) this.unchecked.delete(path);
    const scroll = this.list.scrollTop;
    this.list.replaceChildren(...files.map((file) => this.renderRow(file)));
    this.list.scrollTop = scroll;
    if (!files.length) this.list.append(h('li', { class: 'files-empty' }, '没有待提交的改动'));
    this.syncHead();
  }

  renderRow(file) {
    const [dir, base] = splitPath(file.path);
    const status = file.untracked ? '?' : file.status;
    return h(
      'li',
      {
        class: `file-row${file.path === this.openPath ? ' is-open' : ''}`,
        dataset: { path: file.path },
        title: file.path,
      },
      h('input', { type: 'checkbox', checked: !this.unchecked.has(file.path), 'aria-label': `选择 ${file.path}` }),
      h('span', { class: `status status-${status === '?' ? 'new' : status}`, title: STATUS_WORDS[status] || status }, status === '?' ? '+' : status),
      h('span', { class: 'file-path' }, h('span', { class: 'file-dir' }, dir), h('span', { class: 'file-base' }, base)),
      sideTag(file),
    );
  }

  setOpen(path) {
    this.openPath = path;
    for (const row of this.list.querySelectorAll('.file-row')) {
      row.classList.toggle('is-open', row.dataset.path === path);
    }
  }

  selectedPaths() {
    return this.files.map((f) => f.path).filter((p) => !this.unchecked.has(p));
  }

  toggleAll() {
    if (this.allBox.checked) this.unchecked.clear();
    else for (const f of this.files) this.unchecked.add(f.path);
    for (const box of this.list.querySelectorAll('.file-row input[type=checkbox]')) box.checked = this.allBox.checked;
    this.syncHead();
  }

  syncHead() {
    const total = this.files.length;
    const chosen = this.selectedPaths().length;
    this.allBox.checked = total > 0 && chosen === total;
    this.allBox.indeterminate = chosen > 0 && chosen < total;
    this.allBox.disabled = total === 0;
    this.summary.textContent = total ? `已选 ${chosen} / ${total} 个文件` : '没有改动';
    this.onSelectionChange(chosen);
  }
}
