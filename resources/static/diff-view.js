// Renders Git's unified diff text with line numbers, coloured additions and removals, and the
// changed part of a modified line emphasised. Very long diffs are shown in parts so that opening
// a repository with a huge generated file stays responsive.

import { h } from './dom.js';

const FIRST_CHUNK = 2000;
const HUNK_RE = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** Splits a diff text into typed lines with old/new line numbers. */
export function parseDiff(text) {
  const lines = text.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const out = [];
  let oldNo = 0;
  let newNo = 0;
  let inHunk = false;
  for (const line of lines) {
    if (line.startsWith('diff --git ')) {
      inHunk = false;
      out.push({ kind: 'file', text: line.replace(/^diff --git a\/(.*) b\/.*$/, '$1') });
      continue;
    }
    const hunk = HUNK_RE.exec(line);
    if (hunk) {
      inHunk = true;
      oldNo = Number(hunk[1]);
      newNo = Number(hunk[2]);
      out.push({ kind: 'hunk', text: line });
      continue;
    }
    if (!inHunk) {
      // The file header already names the file; index ids and ---/+++ lines repeat it.
      if (!/^(index |--- |\+\+\+ )/.test(line)) out.push({ kind: 'meta', text: line });
    } else if (line.startsWith('+')) {
      out.push({ kind: 'add', text: line, newNo: newNo++ });
    } else if (line.startsWith('-')) {
      out.push({ kind: 'del', text: line, oldNo: oldNo++ });
    } else if (line.startsWith('\\')) {
      out.push({ kind: 'note', text: line });
    } else {
      out.push({ kind: 'ctx', text: line, oldNo: oldNo++, newNo: newNo++ });
    }
  }
  markInlineChanges(out);
  return out;
}

// Pairs each run of removals with the run of additions right after it, line by line, and keeps
// the differing middle of each pair; that is where the eye needs to go.
function markInlineChanges(lines) {
  for (let i = 0; i < lines.length; ) {
    if (lines[i].kind !== 'del') {
      i += 1;
      continue;
    }
    let j = i;
    while (j < lines.length && lines[j].kind === 'del') j += 1;
    let k = j;
    while (k < lines.length && lines[k].kind === 'add') k += 1;
    const pairs = Math.min(j - i, k - j);
    for (let p = 0; p < pairs; p += 1) {
      const a = lines[i + p];
      const b = lines[j + p];
      const range = changedRange(a.text.slice(1), b.text.slice(1));
      if (range) {
        a.mark = range.a;
        b.mark = range.b;
      }
    }
    i = k;
  }
}

function changedRange(a, b) {
  if (a === b) return null;
  let start = 0;
  const max = Math.min(a.length, b.length);
  while (start < max && a[start] === b[start]) start += 1;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA -= 1;
    endB -= 1;
  }
  // A pair that shares almost nothing is a replacement, not an edit; emphasising all of it
  // adds noise.
  const common = start + (a.length - endA);
  if (common < Math.min(a.length, b.length) * 0.3) return null;
  return { a: [start + 1, endA + 1], b: [start + 1, endB + 1] };
}

function codeCell(line) {
  if (!line.mark) return h('span', { class: 'code' }, line.text);
  const [from, to] = line.mark;
  return h(
    'span',
    { class: 'code' },
    line.text.slice(0, from),
    h('mark', null, line.text.slice(from, to)),
    line.text.slice(to),
  );
}

function renderLine(line) {
  if (line.kind === 'file') return h('div', { class: 'dl dl-file' }, line.text);
  if (line.kind === 'meta' || line.kind === 'note') return h('div', { class: `dl dl-${line.kind}` }, line.text);
  if (line.kind === 'hunk') return h('div', { class: 'dl dl-hunk' }, h('span', { class: 'no' }), h('span', { class: 'no' }), h('span', { class: 'code' }, line.text));
  return h(
    'div',
    { class: `dl dl-${line.kind}` },
    h('span', { class: 'no' }, line.oldNo ?? ''),
    h('span', { class: 'no' }, line.newNo ?? ''),
    codeCell(line),
  );
}

function renderLines(host, lines) {
  const first = lines.slice(0, FIRST_CHUNK);
  host.append(...first.map(renderLine));
  if (lines.length > FIRST_CHUNK) {
    const rest = lines.slice(FIRST_CHUNK);
    const more = h(
      'button',
      {
        type: 'button',
        class: 'btn btn-small diff-more',
        onclick: () => {
          more.remove();
          host.append(...rest.map(renderLine));
        },
      },
      `显示其余 ${rest.length} 行`,
    );
    host.append(more);
  }
}

/** A diff text as Git wrote it. */
export function renderDiff(text) {
  const host = h('div', { class: 'diff' });
  renderLines(host, parseDiff(text));
  return host;
}

/** The content of a new file: every line is an addition. */
export function renderNewFile(content) {
  const host = h('div', { class: 'diff' });
  const lines = content.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  renderLines(host, lines.map((text, i) => ({ kind: 'add', text: `+${text}`, newNo: i + 1 })));
  return host;
}
