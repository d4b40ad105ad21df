// One way to show a failure: a Chinese sentence the user can act on, with Git's own (English)
// words kept underneath, folded, for whoever needs them.

import { h } from './dom.js';

// Git's wording for situations the user meets often, and what to say about them instead.
const GIT_HINTS = [
  [/has no upstream branch|no upstream configured/i, '当前分支还没有上游分支，请先点击“发布分支”发布它'],
  [/index\.lock/i, '另一个 Git 进程正在使用这个仓库，请稍后重试'],
  [/would be overwritten by (merge|checkout)|commit your changes or stash them/i, '本地改动会被覆盖，请先提交或暂存这些改动'],
  [/unmerged files|resolve your current index first|unresolved conflict/i, '仓库中还有未解决的冲突，请先解决并暂存'],
  [/divergent branches|need to specify how to reconcile/i, '本地与远端都有新提交，请在拉取时选择合并或变基'],
  [/automatic merge failed|\bconflict\b/i, '出现冲突，请解决冲突文件后完成合并'],
  [/not a git repository/i, '这个文件夹已不是 Git 仓库'],
  [/please tell me who you are|user\.email/i, 'Git 还没有设置提交者的姓名和邮箱'],
];

const CJK = /[\u3400-\u9fff\uff00-\uffef\u3000-\u303f]/;

function gitHint(text) {
  for (const [pattern, hint] of GIT_HINTS) if (pattern.test(text)) return hint;
  return '';
}

/**
 * Splits a refusal into `sentence` (Chinese) and `details` (Git's text, or ""). A message that is
 * Git's output alone gets `fallback` as its sentence.
 */
export function describeError(error, fallback = '操作失败') {
  const message = String((error && error.message) || error || '').trim();
  const colon = message.indexOf('：');
  if (colon > 0) {
    const lead = message.slice(0, colon);
    const rest = message.slice(colon + 1).trim();
    // "推送失败：fatal: …" carries Git's (or the system's) words after our own;
    // "推送失败：远端已有新提交…" and "…请确认刷新后的列表：notes.txt" do not.
    if (rest && lead.endsWith('失败') && !CJK.test(rest.charAt(0))) {
      const hint = gitHint(rest);
      return { sentence: hint ? `${lead}：${hint}` : lead, details: rest };
    }
    return { sentence: message, details: '' };
  }
  if (message && !CJK.test(message)) {
    const hint = gitHint(message);
    return { sentence: hint ? `${fallback}：${hint}` : fallback, details: message };
  }
  return { sentence: message || fallback, details: '' };
}

/**
 * The sentence, and under it a folded "详细信息" with Git's text when there is one: the words in
 * the message, and the output a refusal carries (a failed push or pull).
 */
export function errorContent(error, fallback) {
  const described = describeError(error, fallback);
  const { sentence } = described;
  const output = typeof error?.output === 'string' ? error.output.trim() : '';
  const details = output && !described.details.includes(output)
    ? [described.details, output].filter(Boolean).join('\n')
    : described.details;
  return [
    h('div', { class: 'error-sentence' }, sentence),
    details
      ? h('details', { class: 'error-details' }, h('summary', null, '详细信息'), h('pre', null, details))
      : null,
  ].filter(Boolean);
}

/**
 * A block for showing a failure where it happened; empty and hidden until `show`. `closable`
 * gives it a × button: it then stays until the user closes it (or the owner clears it).
 */
export class InlineError {
  constructor(className = '', { closable = false } = {}) {
    this.closable = closable;
    this.el = h('div', { class: `inline-error ${className}`.trim(), role: 'alert', hidden: true });
  }

  show(error, fallback) {
    const content = errorContent(error, fallback);
    this.el.replaceChildren(...(this.closable
      ? [h('div', { class: 'inline-error-body' }, content),
        h('button', { type: 'button', class: 'inline-error-close', 'aria-label': '关闭', title: '关闭', onclick: () => this.clear() }, '×')]
      : content));
    this.el.classList.toggle('is-closable', this.closable);
    this.el.hidden = false;
  }

  clear() {
    this.el.hidden = true;
    this.el.replaceChildren();
  }
}
