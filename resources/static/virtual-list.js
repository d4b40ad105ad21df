// A scrolling list of many items of known heights in which only the items near the view are
// in the document. Two spacers stand for the others, so the scroll bar, the scroll position
// and the keyboard behave as if every item were there, while scrolling, filtering and refreshing
// touch a few dozen elements instead of a thousand.
//
// Each item is { key, height, element(), head }: `element()` returns the item's element (the same
// one each time, so its state and identity survive), `head` marks a sticky heading. The heading of
// the items at the top stays in the document, so it keeps sticking while its items scroll past.
// One item may be kept in the document wherever it is (the selected row, which assistive
// technology follows): out of range it stands at its own place, taken out of the flow.

const SPACER_STYLE = 'display:block;margin:0;padding:0;border:0;pointer-events:none';

function spacer() {
  const el = document.createElement('div');
  el.className = 'virtual-spacer';
  el.setAttribute('aria-hidden', 'true');
  el.style.cssText = `${SPACER_STYLE};height:0`;
  return el;
}

export class VirtualList {
  /**
   * Rendered above and below the view: `overscan` times its height, and at least `margin`
   * pixels.
   */
  constructor(container, { overscan = 1, margin = 0 } = {}) {
    this.container = container;
    this.overscan = overscan;
    this.margin = margin;
    this.items = [];
    this.offsets = [0]; // offsets[i]: where item i starts; offsets[n]: the whole height
    this.headOf = []; // index of the heading item i stands under, or -1
    this.keptKey = null;
    this.before = spacer();
    this.after = spacer();
    this.pinned = null;
    this.kept = null;
    this.padding = null;
    container.addEventListener('scroll', () => this.render(), { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.render()).observe(container);
  }

  /** Replaces the items and renders what is near the view; the scroll position stays. */
  setItems(items) {
    this.items = items;
    this.offsets = new Array(items.length + 1);
    this.headOf = new Array(items.length);
    let offset = 0;
    let head = -1;
    for (let i = 0; i < items.length; i += 1) {
      this.offsets[i] = offset;
      offset += items[i].height;
      if (items[i].head) head = i;
      this.headOf[i] = head;
    }
    this.offsets[items.length] = offset;
    this.padding = null;
    this.render();
  }

  /** The item kept in the document even when scrolled far away (null: none), from the next render. */
  keep(key) {
    this.keptKey = key;
  }

  indexOf(key) {
    return this.items.findIndex((item) => item.key === key);
  }

  /** Scrolls the least that brings item `index` fully into view. */
  scrollToIndex(index) {
    if (index < 0 || index >= this.items.length) return;
    const pad = this.paddingTop();
    const top = pad + this.offsets[index];
    const bottom = pad + this.offsets[index + 1];
    // A sticking heading covers the top of the view: the item goes below it.
    const head = this.headOf[index];
    const covered = head >= 0 && head !== index ? this.items[head].height : 0;
    const view = this.container.clientHeight;
    if (top - covered < this.container.scrollTop) this.container.scrollTop = top - covered;
    else if (bottom > this.container.scrollTop + view) this.container.scrollTop = bottom - view;
    this.render();
  }

  /** The list's own top padding, above the first item; read again with each new set of items. */
  paddingTop() {
    this.padding ??= parseFloat(getComputedStyle(this.container).paddingTop) || 0;
    return this.padding;
  }

  /** First index whose item ends below `y`. */
  firstEndingBelow(y) {
    let lo = 0;
    let hi = this.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid + 1] > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** First index whose item starts at or below `y`. */
  firstStartingAt(y) {
    let lo = 0;
    let hi = this.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid] >= y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  render() {
    const count = this.items.length;
    // A list not laid out yet (hidden) renders as much as a window could show.
    const view = this.container.clientHeight || window.innerHeight;
    const top = this.container.scrollTop - this.paddingTop();
    const margin = Math.max(view * this.overscan, this.margin);
    const start = this.firstEndingBelow(Math.max(0, top - margin));
    const end = Math.max(start, this.firstStartingAt(top + view + margin));

    const sequence = [];
    const keptIndex = this.keptKey === null ? -1 : this.indexOf(this.keptKey);
    const kept = keptIndex >= 0 && (keptIndex < start || keptIndex >= end) ? keptIndex : -1;
    if (kept >= 0 && kept < start) sequence.push(this.items[kept].element());
    this.before.style.height = `${this.offsets[Math.min(start, count)]}px`;
    sequence.push(this.before);
    const headIndex = start < count ? this.headOf[start] : -1;
    const pinned = headIndex >= 0 && headIndex < start ? this.items[headIndex].element() : null;
    if (pinned) sequence.push(pinned);
    for (let i = start; i < end; i += 1) sequence.push(this.items[i].element());
    if (kept >= end) sequence.push(this.items[kept].element());
    this.after.style.height = `${this.offsets[count] - this.offsets[Math.min(end, count)]}px`;
    sequence.push(this.after);

    this.unpin();
    this.pinned = pinned;
    // Pinned, the heading stands before the first item without pushing it down, and sticks.
    if (pinned) pinned.style.marginBottom = `-${this.items[headIndex].height}px`;
    this.unkeep();
    if (kept >= 0) {
      this.kept = this.items[kept].element();
      Object.assign(this.kept.style, {
        position: 'absolute', left: '0', right: '0', top: `${this.paddingTop() + this.offsets[kept]}px`,
      });
    }

    // What left the range leaves the document first, so that of the rest only nodes out of
    // place move (a scroll by a few rows moves none of those that stay).
    const keep = new Set(sequence);
    for (let el = this.container.firstChild; el;) {
      const next = el.nextSibling;
      if (!keep.has(el)) el.remove();
      el = next;
    }
    let previous = null;
    for (const el of sequence) {
      const expected = previous ? previous.nextSibling : this.container.firstChild;
      if (expected !== el) this.container.insertBefore(el, expected);
      previous = el;
    }
  }

  unpin() {
    if (this.pinned) this.pinned.style.marginBottom = '';
  }

  unkeep() {
    if (!this.kept) return;
    Object.assign(this.kept.style, { position: '', left: '', right: '', top: '' });
    this.kept = null;
  }
}
