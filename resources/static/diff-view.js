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
const CHUNK_LINES = 200;
const HUNK_RE = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** The file a "diff --git a/P b/P" line names; a name with blanks in it is still read whole. */
function headingName(line) {
  const rest = line.slice('diff --git '.length);
  if (rest.length % 2 === 1) {
    const half = (rest.length - 1) / 2;
    const a = rest.slice(0, half);
    const b = rest.slice(half + 1);
    if (a.startsWith('a/') && b.startsWith('b/') && a.slice(2) === b.slice(2)) return a.slice(2);
  }
  return line.replace(/^diff --git a\/(.*) b\/.*$/, '$1');
}

/**
 * Splits a diff text into typed lines with old/new line numbers. Each removal that has an addition
 * to pair with gets `pair`, that line; the emphasis itself is worked out only when the line is
 * shown (`markOf`), so that a huge diff costs little before its first screen.
 */
export function parseDiff(text) {
  const lines = text.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const out = [];
  let oldNo = 0;
  let newNo = 0;
  let inHunk = false;
  let removed = []; // the current run of removals, waiting for the additions after it
  let added = 0; // additions since that run ended
  let file = null; // the heading of the current file
  let renamedFrom = null;
  for (const line of lines) {
    const first = line.charCodeAt(0);
    if (first === 100 /* d */ && line.startsWith('diff --git ')) {
      inHunk = false;
      removed = [];
      renamedFrom = null;
      file = { kind: 'file', text: headingName(line) };
      out.push(file);
      continue;
    }
    if (first === 64 /* @ */ && line.startsWith('@@')) {
      const hunk = HUNK_RE.exec(line);
      if (hunk) {
        inHunk = true;
        removed = [];
        oldNo = Number(hunk[1]);
        newNo = Number(hunk[2]);
        out.push({ kind: 'hunk', text: line });
        continue;
      }
    }
    if (!inHunk) {
      // A renamed file is headed by both names, as the file list shows it.
      if (line.startsWith('rename from ')) renamedFrom = line.slice('rename from '.length);
      else if (file && renamedFrom !== null && line.startsWith('rename to ')) file.text = `${renamedFrom} → ${line.slice('rename to '.length)}`;
      // The file header already names the file; index ids and ---/+++ lines repeat it.
      if (!/^(index |--- |\+\+\+ )/.test(line)) out.push({ kind: 'meta', text: line });
    } else if (first === 43 /* + */) {
      const entry = { kind: 'add', text: line, newNo: newNo++ };
      // Removals and additions pair up line by line, in order.
      if (added < removed.length) {
        removed[added].pair = entry;
        entry.pairOf = removed[added];
      }
      added += 1;
      out.push(entry);
    } else if (first === 45 /* - */) {
      if (added > 0) {
        removed = [];
        added = 0;
      }
      const entry = { kind: 'del', text: line, oldNo: oldNo++ };
      removed.push(entry);
      out.push(entry);
    } else if (first === 92 /* \ */) {
      // "\ No newline at end of file" belongs to the line before it and does not end a run.
      out.push({ kind: 'note', text: line });
    } else {
      removed = [];
      added = 0;
      out.push({ kind: 'ctx', text: line, oldNo: oldNo++, newNo: newNo++ });
    }
  }
  return out;
}

// The differing middle of a removal and its addition: that is where the eye needs to go.
function markOf(line) {
  if (line.kind === 'add') {
    if (line.pairOf) markOf(line.pairOf);
    return line.mark ?? null;
  }
  if (line.mark !== undefined) return line.mark;
  line.mark = null;
  if (line.kind === 'del' && line.pair) {
    const range = changedRange(line.text.slice(1), line.pair.text.slice(1));
    if (range) {
      line.mark = range.a;
      line.pair.mark = range.b;
    }
  }
  return line.mark;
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
  const range = markOf(line);
  if (!range) {
    code.textContent = line.text;
    return code;
  }
  const [from, to] = range;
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

// The next slice runs after the browser has had its turn: a frame is drawn before it whenever one
// is due, so the text already in place shows and input is handled between slices.
function nextSlice(fn) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

/** The widest line in character cells (a tab as 4, a wide character as 2). */
function widestLine(lines) {
  let widest = 0;
  for (const line of lines) {
    const text = line.text;
    let width = text.length;
    if (/[^\x20-\x7e]/.test(text)) {
      width = 0;
      for (const ch of text) width += ch === '\t' ? 4 : ch.charCodeAt(0) > 0x7e ? 2 : 1;
    }
    if (width > widest) widest = width;
  }
  return widest;
}

/**
 * Lines go into blocks of CHUNK_LINES that the browser lays out only while they are near the view
 * (content-visibility), so that a long diff costs layout for what is on screen, not for all of it.
 */
function chunk(from, to) {
  const el = document.createElement('div');
  el.className = 'diff-chunk';
  el.style.setProperty('--lines', String(to - from));
  return el;
}

/**
 * Appends `lines` from `from` to `to` to `host` (before `before`) in slices. The returned promise
 * settles when all are in, or when the host has left the page (the user moved on).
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
        const end = Math.min(to, index + CHUNK_LINES);
        const block = chunk(index, end);
        for (; index < end; index += 1) block.append(renderLine(lines[index]));
        fragment.append(block);
      }
      host.insertBefore(fragment, before);
      if (index < to) nextSlice(step);
      else resolve(true);
    };
    nextSlice(step);
  });
}

function renderLines(host, lines) {
  // The width is set from the text, not measured from every line, so that lines laid out later
  // neither change it nor cost a measurement of all of them.
  host.style.setProperty('--cols', String(widestLine(lines)));
  const first = Math.min(lines.length, FIRST_SCREEN);
  const block = chunk(0, first);
  for (let i = 0; i < first; i += 1) block.append(renderLine(lines[i]));
  host.append(block);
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
