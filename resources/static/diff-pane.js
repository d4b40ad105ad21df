// The right half of the changes view: all changes at once, or one file through the single-file
// endpoint, with the choice between its staged and unstaged side when it has both.

import { api } from './api.js';
import { preference, setPreference } from './preferences.js';
import { h } from './dom.js';
import { renderDiff, renderNewFile } from './diff-view.js';
import { errorContent, InlineError } from './errors.js';
import { renderVersions } from './file-versions.js';
import { isConflicted } from './repo-state.js';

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
    this.error = new InlineError('diff-error');
    // Focusable so that the keyboard can scroll it; the arrow keys then move the text.
    this.body = h('div', { class: 'diff-body', tabindex: '0', role: 'region', 'aria-label': '差异内容' });
    this.wrapButton = h('button', {
      type: 'button',
      class: 'btn btn-small btn-ghost wrap-toggle',
      title: '长行自动换行',
      onclick: () => this.setWrap(!this.wrap),
    }, '自动换行');
    this.el = h('section', { class: 'diff-pane', 'aria-label': '差异' }, this.head, this.error.el, this.body);
    this.token = 0;
    this.repoId = null;
    this.file = null;
    this.stage = null;
    this.shown = null; // what the body holds, so a refresh with the same text leaves it alone
    this.setWrap(preference('diff_wrap') === true, { remember: false });
  }

  setWrap(on, { remember = true } = {}) {
    this.wrap = on;
    this.body.classList.toggle('is-wrap', on);
    this.wrapButton.setAttribute('aria-pressed', on ? 'true' : 'false');
    if (remember) setPreference('diff_wrap', on);
  }

  /** Replaces the body; returns to the top unless `keepScroll` and the content is settled. */
  setBody(key, nodes, { keepScroll = false } = {}) {
    if (keepScroll && this.shown === key) return;
    const scroll = keepScroll ? this.body.scrollTop : 0;
    this.shown = key;
    this.body.replaceChildren(...nodes);
    this.body.scrollTop = scroll;
    if (keepScroll && scroll) {
      // Long diffs arrive in slices: put the reader back once the text below is there.
      Promise.all(nodes.map((n) => n.rendered).filter(Boolean)).then(() => {
        if (this.shown === key && this.body.scrollTop < scroll) this.body.scrollTop = scroll;
      });
    }
  }

  showLoading(text) {
    this.token += 1;
    this.shown = null;
    this.error.clear();
    this.head.replaceChildren();
    this.body.replaceChildren(info(text, 'muted'));
  }

  showFailure(error) {
    this.token += 1;
    this.shown = null;
    this.error.clear();
    this.body.replaceChildren(h('div', { class: 'diff-info diff-info-error', role: 'alert' }, errorContent(error, '无法读取改动')));
  }

  showOverview(repoId, reply) {
    this.token += 1;
    const same = this.repoId === repoId && this.file === null && this.stage === 'overview';
    if (!same) this.error.clear();
    this.repoId = repoId;
    this.file = null;
    this.stage = 'overview';
    const files = reply.changed_files || [];
    this.head.replaceChildren(h('div', { class: 'diff-title' }, '全部改动'),
      h('div', { class: 'diff-sub' }, files.length ? `${files.length} 个文件` : ''),
      h('div', { class: 'diff-actions' }, this.wrapButton));
    const untracked = reply.untracked || [];
    const key = JSON.stringify(['overview', repoId, reply.staged_diff, reply.unstaged_diff, untracked, files.length, reply.note]);
    if (same && this.shown === key) return;
    const parts = [];
    // A diff too large to read is left out by the service, which says so here.
    if (reply.note) parts.push(info(reply.note));
    if (reply.staged_diff) parts.push(h('h3', { class: 'diff-section' }, '已暂存'), renderDiff(reply.staged_diff));
    if (reply.unstaged_diff) parts.push(h('h3', { class: 'diff-section' }, '未暂存'), renderDiff(reply.unstaged_diff));
    if (untracked.length) {
      parts.push(
        h('h3', { class: 'diff-section' }, `未跟踪的文件（${untracked.length}）`),
        h('ul', { class: 'untracked-list' }, untracked.map((path) =>
          h('li', null, h('button', { type: 'button', class: 'link', onclick: () => this.onOpenFile(path) }, path)))),
      );
    }
    if (!parts.length) {
      parts.push(files.length ? info('这些改动没有可显示的差异') : h('div', { class: 'diff-clean' }, h('div', { class: 'clean-mark', 'aria-hidden': 'true' }, '✓'), '工作区很干净，没有待提交的改动'));
    }
    // Reading the same overview again (after a refresh) keeps the reader's place.
    this.setBody(key, parts, { keepScroll: same });
  }

  async showFile(repoId, file, stage = defaultStage(file)) {
    const token = ++this.token;
    const sameView = this.repoId === repoId && this.file?.path === file.path && this.stage === stage;
    if (!sameView) this.error.clear();
    this.repoId = repoId;
    this.file = file;
    this.stage = stage;
    this.renderFileHead(file, stage);
    if (!sameView) {
      this.shown = null;
      this.body.replaceChildren(info('正在读取…', 'muted'));
    }
    let reply;
    try {
      reply = await api.diffFile(repoId, file.path, stage);
    } catch (error) {
      if (token !== this.token) return;
      this.shown = null;
      this.body.replaceChildren(h('div', { class: 'diff-info diff-info-error', role: 'alert' }, errorContent(error, '无法读取文件差异')));
      return;
    }
    if (token !== this.token) return;
    const content = typeof reply.content === 'string' ? reply.content : '';
    const key = JSON.stringify(['file', repoId, file.path, stage, reply.is_new, reply.binary, content, reply.before, reply.after]);
    // A binary file's sizes, or an image before and after, above whatever else is shown of it.
    const versions = renderVersions(repoId, reply);
    let nodes;
    if (reply.binary || PLACEHOLDERS.has(content)) {
      // Git's "Binary files … differ" says less than the sizes beside it.
      nodes = versions && !PLACEHOLDERS.has(content) ? [] : [info(content || '(二进制文件，不显示内容)')];
    } else if (reply.is_new) nodes = [content ? renderNewFile(content) : info('(空文件)')];
    else {
      const diff = renderDiff(content);
      diff.classList.add('diff-single'); // the pane's head already names the file
      nodes = [diff];
    }
    if (versions) nodes.unshift(versions);
    this.setBody(key, nodes, { keepScroll: sameView });
  }

  showIgnoreError(error) {
    this.error.show(error, '无法添加到 .gitignore');
  }

  renderFileHead(file, stage) {
    const named = file.old_path ? `${file.old_path} → ${file.path}` : file.path;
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
    const actions = [this.wrapButton];
    let note = null;
    if (file.untracked) {
      // Ignoring only hides files Git does not track yet.
      const slash = file.path.lastIndexOf('/');
      const folder = slash > 0 ? file.path.slice(0, slash) : null;
      actions.push(
        h('button', { type: 'button', class: 'btn btn-small', title: `把 ${file.path} 添加到 .gitignore`,
          onclick: (event) => this.onIgnore(file.path, event.currentTarget) }, '忽略此文件'),
        folder
          ? h('button', { type: 'button', class: 'btn btn-small', title: `把 ${folder}/ 添加到 .gitignore`,
            onclick: (event) => this.onIgnore(folder, event.currentTarget) }, '忽略所在文件夹')
          : null,
      );
    } else if (!isConflicted(file)) {
      note = h('div', { class: 'diff-note' },
        '已被 Git 跟踪的文件不能直接忽略：需先用 ', h('code', null, 'git rm --cached'),
        ' 把它从索引中移除，再添加到 .gitignore。');
    }
    this.head.replaceChildren(...[
      h('div', { class: 'diff-title', title: named }, named),
      sides.length
        ? h('div', { class: 'segmented', role: 'group', 'aria-label': '差异类型' }, sides)
        : h('span', { class: 'side-tag' }, isConflicted(file) ? '冲突' : STAGE_WORDS[stage]),
      h('div', { class: 'diff-actions' }, actions),
      note,
    ].filter(Boolean));
  }
}
