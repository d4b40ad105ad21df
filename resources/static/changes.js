// The changes tab: the file list, the diff, and staging and committing the checked files.
// The service compares a selection with what Git reports at that moment; when it answers that the
// list changed, the list is read again and the user sees the service's own explanation.

import { api, FILE_LIST_CHANGED } from './api.js';
import { h, withBusy } from './dom.js';
import { DiffPane } from './diff-pane.js';
import { FileList } from './file-list.js';
import { showError, showSuccess, toast } from './toast.js';

export class ChangesPanel {
  constructor({ onRepoChanged }) {
    this.onRepoChanged = onRepoChanged;
    this.repoId = null;
    this.files = [];
    this.token = 0;
    this.drafts = new Map(); // commit messages kept per repository while switching around

    this.fileList = new FileList({
      onOpen: (path) => this.openFile(path),
      onSelectionChange: (count) => this.syncButtons(count),
    });
    this.diffPane = new DiffPane({
      onIgnore: (path, button) => this.ignore(path, button),
      onOpenFile: (path) => this.openFile(path),
    });

    this.message = h('textarea', {
      class: 'input commit-message',
      rows: 3,
      placeholder: '提交信息（Ctrl+Enter 提交）',
      'aria-label': '提交信息',
      spellcheck: 'false',
    });
    this.message.addEventListener('input', () => {
      if (this.repoId !== null) this.drafts.set(this.repoId, this.message.value);
    });
    this.message.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        event.stopPropagation();
        this.commit();
      }
    });
    this.stageButton = h('button', { type: 'button', class: 'btn', onclick: () => this.stage() }, '暂存所选');
    this.commitButton = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.commit() }, '提交所选');
    this.overviewButton = h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => this.showOverview() }, '全部改动');
    const commitBox = h('div', { class: 'commit-box' }, this.message,
      h('div', { class: 'commit-actions' }, this.stageButton, this.commitButton));
    const left = h('div', { class: 'changes-left' },
      h('div', { class: 'changes-toolbar' }, this.fileList.head, this.overviewButton),
      this.fileList.list, commitBox);
    this.el = h('div', { class: 'changes' }, left, this.diffPane.el);
    this.lastReply = null;
  }

  /** Shows a repository's changes; `keep` keeps the open file, the scroll and the check boxes. */
  async load(repoId, { keep = false } = {}) {
    const token = ++this.token;
    if (!keep || repoId !== this.repoId) {
      this.repoId = repoId;
      this.fileList.reset();
      this.lastReply = null;
      this.message.value = this.drafts.get(repoId) || '';
      this.diffPane.body.replaceChildren(h('div', { class: 'diff-info diff-info-muted' }, '正在读取改动…'));
      this.diffPane.head.replaceChildren();
    }
    let reply;
    try {
      reply = await api.diff(repoId);
    } catch (error) {
      if (token !== this.token) return;
      this.diffPane.body.replaceChildren(h('div', { class: 'diff-info diff-info-error' }, error.message));
      return;
    }
    if (token !== this.token) return;
    this.lastReply = reply;
    this.files = Array.isArray(reply.changed_files) ? reply.changed_files : [];
    this.fileList.setFiles(this.files);
    const open = this.fileList.openPath && this.files.find((f) => f.path === this.fileList.openPath);
    if (open) {
      // Stay on the side the user was reading while the file still has changes there.
      const stage = this.diffPane.stage;
      const stillValid = stage === 'untracked' ? open.untracked
        : stage === 'staged' ? open.staged && !open.untracked
          : stage === 'unstaged' ? open.unstaged && !open.untracked : false;
      this.diffPane.showFile(repoId, open, stillValid ? stage : undefined);
    } else {
      this.fileList.setOpen(null);
      this.diffPane.showOverview(repoId, reply);
    }
  }

  refresh() {
    if (this.repoId !== null) return this.load(this.repoId, { keep: true });
    return Promise.resolve();
  }

  showOverview() {
    this.fileList.setOpen(null);
    if (this.lastReply) this.diffPane.showOverview(this.repoId, this.lastReply);
  }

  openFile(path) {
    const file = this.files.find((f) => f.path === path);
    if (!file) return;
    this.fileList.setOpen(path);
    this.diffPane.showFile(this.repoId, file);
  }

  syncButtons(count) {
    this.stageButton.disabled = count === 0;
    this.commitButton.disabled = count === 0;
    this.stageButton.textContent = count ? `暂存所选（${count}）` : '暂存所选';
    this.commitButton.textContent = count ? `提交所选（${count}）` : '提交所选';
  }

  async handleActionError(error) {
    showError(error);
    if (error.code === FILE_LIST_CHANGED) {
      // The selection was made on an outdated list; show the current one so the user can check it.
      await this.refresh();
      this.onRepoChanged(this.repoId);
    }
  }

  async stage() {
    const repoId = this.repoId;
    const files = this.fileList.selectedPaths();
    if (repoId === null || !files.length) return;
    await withBusy(this.stageButton, async () => {
      try {
        const reply = await api.stage(repoId, files);
        showSuccess(`已暂存 ${reply.file_count ?? files.length} 个文件`);
      } catch (error) {
        await this.handleActionError(error);
        return;
      }
      await this.refresh();
      this.onRepoChanged(repoId);
    });
  }

  async commit() {
    const repoId = this.repoId;
    const files = this.fileList.selectedPaths();
    if (repoId === null) return;
    if (!files.length) {
      toast('请先勾选要提交的文件');
      return;
    }
    await withBusy(this.commitButton, async () => {
      try {
        const reply = await api.commit(repoId, this.message.value, files);
        showSuccess(`${reply.message || '提交成功'}：${reply.file_count ?? files.length} 个文件`);
      } catch (error) {
        await this.handleActionError(error);
        if (!error.code) this.message.focus();
        return;
      }
      this.drafts.delete(repoId);
      if (this.repoId === repoId) this.message.value = '';
      await this.refresh();
      this.onRepoChanged(repoId, { committed: true });
    });
  }

  async ignore(path, button) {
    const repoId = this.repoId;
    await withBusy(button, async () => {
      try {
        const reply = await api.ignore(repoId, path);
        showSuccess(`已添加到 .gitignore：${reply.pattern}`);
      } catch (error) {
        showError(error);
        return;
      }
      this.fileList.setOpen(null);
      await this.refresh();
      this.onRepoChanged(repoId);
    });
  }

  focusMessage() {
    this.message.focus();
  }
}
