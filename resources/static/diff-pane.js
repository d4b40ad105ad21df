// The right half of the changes view: all changes at once, or one file through the single-file
// endpoint, with the choice between its staged and unstaged side when it has both.

import { api } from './api.js';
import { h } from './dom.js';
import { renderDiff, renderNewFile } from './diff-view.js';

// Texts the service sends in place of content; they describe the file, they are not the file.
const PLACEHOLDERS = new Set([
  '(文件超过 256 KB，未加载内容)',
  '(二进制文件，不显示内容)',
  '(该状态下暂无差异)',
]);

const STAGE_WORDS = { untracked: '新文件', unstaged: '未暂存', staged: '已暂存' };

function defaultStage(file) {
  if (file.untracked) return 'untracked';
  return file.unstaged ? 'unstaged' : 'staged';
}

function info(text, kind = 'info') {
  return h('div', { class: `diff-info diff-info-${kind}` }, text);
}

export class DiffPane {
  constructor({ onIgnore, onOpenFile }) {
    this.onIgnore = onIgnore;
    this.onOpenFile = onOpenFile;
    this.head = h('div', { class: 'diff-head' });
    this.body = h('div', { class: 'diff-body', tabindex: '-1' });
    this.el = h('section', { class: 'diff-pane', 'aria-label': '差异' }, this.head, this.body);
    this.token = 0;
    this.repoId = null;
    this.file = null;
    this.stage = null;
  }

  showOverview(repoId, reply) {
    this.token += 1;
    // Reading the same overview again (after a refresh) keeps the reader's place.
    const scroll = this.repoId === repoId && this.file === null && this.stage === 'overview' ? this.body.scrollTop : 0;
    this.repoId = repoId;
    this.file = null;
    this.stage = 'overview';
    const files = reply.changed_files || [];
    this.head.replaceChildren(h('div', { class: 'diff-title' }, '全部改动'),
      h('div', { class: 'diff-sub' }, files.length ? `${files.length} 个文件` : ''));
    const parts = [];
    if (reply.staged_diff) parts.push(h('h3', { class: 'diff-section' }, '已暂存'), renderDiff(reply.staged_diff));
    if (reply.unstaged_diff) parts.push(h('h3', { class: 'diff-section' }, '未暂存'), renderDiff(reply.unstaged_diff));
    const untracked = reply.untracked || [];
    if (untracked.length) {
      parts.push(
        h('h3', { class: 'diff-section' }, `未跟踪的文件（${untracked.length}）`),
        h('ul', { class: 'untracked-list' }, untracked.map((path) =>
          h('li', null, h('button', { type: 'button', class: 'link', onclick: () => this.onOpenFile(path) }, path)))),
      );
    }
    if (!parts.length) {
      parts.push(files.length ? info('这些改动没有可显示的差异') : h('div', { class: 'diff-clean' }, h('div', { class: 'clean-mark' }, '✓'), '工作区很干净，没有待提交的改动'));
    }
    this.body.replaceChildren(...parts);
    this.body.scrollTop = scroll;
  }

  async showFile(repoId, file, stage = defaultStage(file)) {
    const token = ++this.token;
    const sameView = this.repoId === repoId && this.file?.path === file.path && this.stage === stage;
    this.repoId = repoId;
    this.file = file;
    this.stage = stage;
    this.renderFileHead(file, stage);
    if (!sameView) this.body.replaceChildren(info('正在读取…', 'muted'));
    let reply;
    try {
      reply = await api.diffFile(repoId, file.path, stage);
    } catch (error) {
      if (token === this.token) this.body.replaceChildren(info(error.message, 'error'));
      return;
    }
    if (token !== this.token) return;
    const scroll = sameView ? this.body.scrollTop : 0;
    const content = typeof reply.content === 'string' ? reply.content : '';
    if (reply.binary || PLACEHOLDERS.has(content)) this.body.replaceChildren(info(content || '(二进制文件，不显示内容)'));
    else if (reply.is_new) this.body.replaceChildren(content ? renderNewFile(content) : info('(空文件)'));
    else {
      const diff = renderDiff(content);
      diff.classList.add('diff-single'); // the pane's head already names the file
      this.body.replaceChildren(diff);
    }
    this.body.scrollTop = scroll;
  }

  renderFileHead(file, stage) {
    const sides = [];
    if (!file.untracked && file.staged && file.unstaged) {
      for (const [value, label] of [['unstaged', '未暂存'], ['staged', '已暂存']]) {
        sides.push(h('button', {
          type: 'button',
          class: `seg${stage === value ? ' is-on' : ''}`,
          'aria-pressed': stage === value ? 'true' : 'false',
          onclick: () => this.showFile(this.repoId, file, value),
        }, label));
      }
    }
    const slash = file.path.lastIndexOf('/');
    const folder = slash > 0 ? file.path.slice(0, slash) : null;
    const ignoreButtons = [
      h('button', { type: 'button', class: 'btn btn-small', title: `把 ${file.path} 添加到 .gitignore`,
        onclick: (event) => this.onIgnore(file.path, event.currentTarget) }, '忽略此文件'),
      folder
        ? h('button', { type: 'button', class: 'btn btn-small', title: `把 ${folder}/ 添加到 .gitignore`,
          onclick: (event) => this.onIgnore(folder, event.currentTarget) }, '忽略所在文件夹')
        : null,
    ];
    this.head.replaceChildren(
      h('div', { class: 'diff-title', title: file.path }, file.path),
      sides.length
        ? h('div', { class: 'segmented', role: 'group', 'aria-label': '差异类型' }, sides)
        : h('span', { class: 'side-tag' }, STAGE_WORDS[stage]),
      h('div', { class: 'diff-actions' }, ignoreButtons),
    );
  }
}
