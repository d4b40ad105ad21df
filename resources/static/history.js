// The history tab: recent commits of the current branch, with where HEAD and origin's copy of
// the branch stand. Commits above origin's position are the ones a push would send.

import { api } from './api.js';
import { h, withBusy } from './dom.js';
import { errorContent } from './errors.js';
import { absoluteTime, relativeTime } from './format.js';

const FIRST_LIMIT = 50;
const MAX_LIMIT = 200;

function marker(text, cls, title) {
  return h('span', { class: `ref-tag ${cls}`, title }, text);
}

export class HistoryPanel {
  constructor() {
    this.el = h('div', { class: 'history' });
    this.repoId = null;
    this.limit = FIRST_LIMIT;
    this.token = 0;
    this.activeHash = null; // the commit in the tab order
    this.el.addEventListener('click', (event) => {
      const row = event.target.closest('.commit');
      if (row) this.toggle(row);
    });
    // ↑/↓ (Home/End) move between commits; Enter or Space opens or closes a commit's message.
    this.el.addEventListener('keydown', (event) => {
      const row = event.target.closest('.commit');
      if (!row || event.target !== row || event.altKey || event.ctrlKey || event.metaKey) return;
      const rows = [...this.el.querySelectorAll('.commit')];
      const index = rows.indexOf(row);
      const target = {
        ArrowDown: rows[index + 1],
        ArrowUp: rows[index - 1],
        Home: rows[0],
        End: rows[rows.length - 1],
      }[event.key];
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.toggle(row);
      } else if (target !== undefined) {
        event.preventDefault();
        if (target) this.focusRow(target);
      }
    });
    this.el.addEventListener('focusin', (event) => {
      const row = event.target.closest('.commit');
      if (row) this.setActive(row.dataset.hash);
    });
  }

  toggle(row) {
    if (!row.querySelector('.commit-body')) return;
    row.classList.toggle('is-expanded');
  }

  setActive(hash) {
    this.activeHash = hash;
    for (const row of this.el.querySelectorAll('.commit')) row.tabIndex = row.dataset.hash === hash ? 0 : -1;
  }

  focusRow(row) {
    this.setActive(row.dataset.hash);
    row.focus();
  }

  async load(repoId, { keep = false } = {}) {
    const token = ++this.token;
    if (!keep || repoId !== this.repoId) {
      this.limit = FIRST_LIMIT;
      this.activeHash = null;
      this.el.replaceChildren(h('div', { class: 'diff-info diff-info-muted' }, '正在读取提交历史…'));
    }
    this.repoId = repoId;
    let reply;
    try {
      reply = await api.history(repoId, this.limit);
    } catch (error) {
      if (token === this.token) {
        this.el.replaceChildren(h('div', { class: 'diff-info diff-info-error', role: 'alert' }, errorContent(error, '无法读取提交历史')));
      }
      return;
    }
    if (token !== this.token) return;
    const scroll = keep ? this.el.scrollTop : 0;
    this.render(reply);
    this.el.scrollTop = scroll;
  }

  render(reply) {
    const commits = Array.isArray(reply.commits) ? reply.commits : [];
    const local = reply.local_hash || null;
    const remote = reply.remote_hash || null;
    const remoteIndex = remote ? commits.findIndex((c) => c.hash === remote) : -1;
    const notes = [];
    if (!commits.length) notes.push('这个分支还没有提交');
    else if (!remote) notes.push('origin 上没有这个分支');
    else if (remoteIndex < 0) notes.push(local === remote ? '' : 'origin 上的位置不在下列提交中：远端可能有新的提交，可以先拉取');
    else if (remoteIndex > 0) notes.push(`有 ${remoteIndex} 个提交尚未推送到 origin`);

    const items = commits.map((commit, index) => {
      const tags = [];
      if (commit.hash === local) tags.push(marker('HEAD', 'ref-local', '本地当前位置'));
      if (commit.hash === remote) tags.push(marker('origin', 'ref-remote', 'origin 上这个分支的位置'));
      const unpushed = remoteIndex > 0 && index < remoteIndex;
      const body = commit.message && commit.message !== commit.subject
        ? commit.message.slice(commit.subject.length).trim()
        : '';
      return h(
        'li',
        {
          class: `commit${unpushed ? ' is-unpushed' : ''}`,
          dataset: { hash: commit.hash },
          tabindex: '-1',
        },
        h('span', { class: 'commit-dot', 'aria-hidden': 'true' }),
        h('div', { class: 'commit-main' },
          h('div', { class: 'commit-line' },
            h('span', { class: 'commit-subject' }, commit.subject || '(无标题)'),
            tags,
            body ? h('span', { class: 'commit-more', title: '展开说明', 'aria-hidden': 'true' }, '…') : null),
          body ? h('pre', { class: 'commit-body' }, body) : null,
          h('div', { class: 'commit-meta' },
            h('code', { class: 'commit-hash', title: commit.hash }, commit.short_hash),
            h('span', null, commit.author),
            h('time', { title: absoluteTime(commit.timestamp) }, relativeTime(commit.timestamp)))),
      );
    });

    const more = commits.length >= this.limit && this.limit < MAX_LIMIT
      ? h('button', {
        type: 'button',
        class: 'btn btn-small history-more',
        onclick: (event) => withBusy(event.currentTarget, () => {
          this.limit = MAX_LIMIT;
          return this.load(this.repoId, { keep: true });
        }),
      }, `显示更多（最多 ${MAX_LIMIT} 条）`)
      : null;

    const note = notes.filter(Boolean).join('');
    const hadFocus = this.el.contains(document.activeElement) && document.activeElement.matches('.commit');
    const expanded = new Set([...this.el.querySelectorAll('.commit.is-expanded')].map((r) => r.dataset.hash));
    this.el.replaceChildren(...[
      note ? h('div', { class: 'history-note' }, note) : null,
      h('ol', { class: 'commit-list', 'aria-label': '提交' }, items),
      more,
    ].filter(Boolean));
    for (const row of this.el.querySelectorAll('.commit')) {
      if (expanded.has(row.dataset.hash)) this.toggle(row);
    }
    const rows = [...this.el.querySelectorAll('.commit')];
    const active = rows.find((r) => r.dataset.hash === this.activeHash) || rows[0];
    if (active) {
      this.setActive(active.dataset.hash);
      if (hadFocus) active.focus({ preventScroll: true });
    }
  }
}
