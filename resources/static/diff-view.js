// Renders Git's unified diff text with line numbers, coloured additions and removals, and the
// changed part of a modified line emphasised.
//
// A diff can have tens of thousands of lines. The first screen is put in at once; the rest follows
// in slices of a few milliseconds between which the page handles input, up to a limit beyond which
// the user asks for the remainder ("显示其余"), which again arrives in slices.

import { h } from './dom.js';

const FIRST_SCREEN = 120; // lines put in before the first paint
const SLICE_MS = 12; // work per slice; input waits at most about this long
const AUTO_LIMIT = 5000; // lines shown without asking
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
    if (line.startsWith('@@')) {
      const hunk = HUNK_RE.exec(line);
      if (hunk) {
        inHunk = true;
        oldNo = Number(hunk[1]);
        newNo = Number(hunk[2]);
        out.push({ kind: 'hunk', text: line });
        continue;
      }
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
// the differing middle of each pair; that is where the eye needs to go. A "\ No newline at end of
// file" note inside or between the runs belongs to the line before it and does not end a run.
function markInlineChanges(lines) {
  for (let i = 0; i < lines.length;) {
    if (lines[i].kind !== 'del') {
      i += 1;
      continue;
    }
    const removed = [];
    let j = i;
    for (; j < lines.length && (lines[j].kind === 'del' || lines[j].kind === 'note'); j += 1) {
      if (lines[j].kind === 'del') removed.push(lines[j]);
    }
    const added = [];
    let k = j;
    for (; k < lines.length && (lines[k].kind === 'add' || lines[k].kind === 'note'); k += 1) {
      if (lines[k].kind === 'add') added.push(lines[k]);
    }
    const pairs = Math.min(removed.length, added.length);
    for (let p = 0; p < pairs; p += 1) {
      const a = removed[p];
      const b = added[p];
      const range = changedRange(a.text.slice(1), b.text.slice(1));
      if (range) {
        a.mark = range.a;
        b.mark = range.b;
      }
    }
    i = Math.max(k, i + 1);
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
  const code = document.createElement('span');
  code.className = 'code';
  if (!line.mark) {
    code.textContent = line.text;
    return code;
  }
  const [from, to] = line.mark;
  const mark = document.createElement('mark');
  mark.textContent = line.text.slice(from, to);
  code.append(line.text.slice(0, from), mark, line.text.slice(to));
  return code;
}

function numberCell(value) {
  const cell = document.createElement('span');
  cell.className = 'no';
  if (value !== undefined) cell.textContent = value;
  return cell;
}

// Plain DOM calls: this runs for every line of a large diff.
function renderLine(line) {
  const el = document.createElement('div');
  el.className = `dl dl-${line.kind}`;
  if (line.kind === 'file' || line.kind === 'meta' || line.kind === 'note') {
    el.textContent = line.text;
  } else if (line.kind === 'hunk') {
    const code = document.createElement('span');
    code.className = 'code';
    code.textContent = line.text;
    el.append(numberCell(), numberCell(), code);
  } else {
    el.append(numberCell(line.oldNo), numberCell(line.newNo), codeCell(line));
  }
  return el;
}

const nextSlice = typeof MessageChannel === 'function'
  ? (() => {
    // A message runs sooner than a timer after the browser had its turn for input and paint.
    const channel = new MessageChannel();
    const queue = [];
    channel.port1.onmessage = () => queue.shift()?.();
    return (fn) => {
      queue.push(fn);
      channel.port2.postMessage(0);
    };
  })()
  : (fn) => setTimeout(fn, 0);

/**
 * Appends `lines` to `host` in slices. The returned promise settles when all are in, or when the
 * host has left the page (the user moved on), whichever comes first.
 */
function appendInSlices(host, lines, from, to, before) {
  return new Promise((resolve) => {
    let index = from;
    const step = () => {
      if (!host.isConnected) {
        resolve(false);
        return;
      }
      const started = performance.now();
      const fragment = document.createDocumentFragment();
      while (index < to && performance.now() - started < SLICE_MS) {
        const end = Math.min(to, index + 100);
        for (; index < end; index += 1) fragment.append(renderLine(lines[index]));
      }
      host.insertBefore(fragment, before);
      if (index < to) nextSlice(step);
      else resolve(true);
    };
    nextSlice(step);
  });
}

function renderLines(host, lines) {
  const first = Math.min(lines.length, FIRST_SCREEN);
  const fragment = document.createDocumentFragment();
  for (let i = 0; i < first; i += 1) fragment.append(renderLine(lines[i]));
  host.append(fragment);
  const auto = Math.min(lines.length, AUTO_LIMIT);
  let done = appendInSlices(host, lines, first, auto, null);
  if (lines.length > auto) {
    const more = h('button', { type: 'button', class: 'btn btn-small diff-more' }, `显示其余 ${lines.length - auto} 行`);
    more.addEventListener('click', () => {
      more.disabled = true;
      more.textContent = '正在显示…';
      appendInSlices(host, lines, auto, lines.length, more).then(() => more.remove());
    });
    done = done.then((complete) => {
      if (complete) host.append(more);
      return complete;
    });
  }
  host.rendered = done;
}

/** A diff text as Git wrote it; `el.rendered` settles once the automatic part is in. */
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
