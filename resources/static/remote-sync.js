// Bringing remote state in for every repository at once: "全部获取" with its progress, failures
// and cancel; "全部拉取" after a confirmation, with a result per repository; and the automatic
// fetch that runs "全部获取" every few minutes while the window is open.

import { api, ApiError } from './api.js';
import { confirmAction } from './confirm.js';
import { h } from './dom.js';
import { errorContent } from './errors.js';
import { showError } from './toast.js';

// Fetches of several repositories end within moments of each other: the count follows closely.
const POLL_MS = 250;
const MINUTE_MS = 60 * 1000;

/** A failure of one repository, worded as its push or pull would be, Git's text folded below. */
function failureItem(outcome) {
  const error = new ApiError(outcome.error || '操作失败', 500, null, outcome.details || '');
  return h('li', { dataset: { id: outcome.id } }, h('span', { class: 'sync-repo' }, outcome.id), errorContent(error, '操作失败'));
}

export class RemoteSync {
  constructor({ panel, fetchButton, pullButton, onDone }) {
    this.panel = panel;
    this.fetchButton = fetchButton;
    this.pullButton = pullButton;
    this.onDone = onDone;
    this.polling = false;
    this.pulling = false;
    this.autoTimer = null;
    fetchButton.addEventListener('click', () => this.fetchAll());
    pullButton.addEventListener('click', () => this.pullAll());
  }

  /** Runs "全部获取" every `minutes` minutes from now on; 0 turns it off. */
  setAutoFetch(minutes) {
    clearInterval(this.autoTimer);
    this.autoTimer = null;
    const value = Number(minutes) || 0;
    if (value > 0) this.autoTimer = setInterval(() => this.fetchAll({ automatic: true }), value * MINUTE_MS);
  }

  /** Starts a run unless one is going (here or started elsewhere), and follows it to its end. */
  async fetchAll({ automatic = false } = {}) {
    if (this.polling) return;
    this.polling = true;
    this.fetchButton.disabled = true;
    try {
      // A tick that finds a run going (started in another window) leaves it alone.
      if (automatic && (await api.fetchAllProgress()).running) return;
      // Shown on the click itself; the service's first answer brings the count.
      this.renderProgress({ running: true, starting: true });
      let progress = await api.fetchAll();
      this.renderProgress(progress);
      while (progress.running) {
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
        progress = await api.fetchAllProgress();
        this.renderProgress(progress);
      }
      this.onDone();
    } catch (error) {
      // The panel would otherwise say "正在获取" with nothing behind it.
      if (this.panel.dataset.kind === 'sync-fetch') this.panel.hidden = true;
      if (!automatic) showError(error, '全部获取失败');
    } finally {
      this.polling = false;
      this.fetchButton.disabled = false;
    }
  }

  async cancel(button) {
    button.disabled = true;
    try {
      this.renderProgress(await api.cancelFetchAll());
    } catch (error) {
      showError(error, '无法取消获取');
    }
  }

  renderProgress(progress) {
    const { running, starting = false, cancelled, total = 0, done = 0, active = [], failed = [] } = progress;
    let text;
    if (starting) text = '正在获取…';
    else if (running) text = cancelled ? `正在取消…（已完成 ${done}/${total}）` : `正在获取 ${done}/${total}`;
    else if (cancelled) text = `获取已取消：完成 ${done}/${total}`;
    else text = `获取完成：${done}/${total} 个仓库`;
    if (failed.length) text += `，失败 ${failed.length} 个`;
    const cancel = running && !cancelled && !starting
      ? h('button', { type: 'button', class: 'btn btn-small', onclick: (event) => this.cancel(event.currentTarget) }, '取消')
      : null;
    this.show('sync-fetch', [
      h('div', { class: 'sync-head' }, h('span', { class: 'sync-text' }, text), cancel, running ? null : this.closeButton()),
      running && active.length
        ? h('div', { class: 'sync-active' }, '正在获取：',
          active.map((id, i) => [i ? '、' : null, h('span', { class: 'sync-repo', dataset: { id } }, id)]))
        : null,
      failed.length ? h('ul', { class: 'sync-failures' }, failed.map(failureItem)) : null,
    ]);
  }

  async pullAll() {
    if (this.pulling) return;
    const sure = await confirmAction({
      title: '全部拉取',
      message: '将对落后于上游、没有改动也没有本地提交的仓库运行 git pull --ff-only（只快进）。有改动或已分叉的仓库不会被改动。',
      confirmLabel: '全部拉取',
    });
    if (!sure) return;
    this.pulling = true;
    this.pullButton.disabled = true;
    this.show('sync-pull', [h('div', { class: 'sync-head' }, h('span', { class: 'sync-text' }, '正在拉取…'))]);
    try {
      const { results = [], skipped = [] } = await api.pullAll();
      const ok = results.filter((r) => r.success);
      let text = results.length
        ? `全部拉取：成功 ${ok.length} 个，失败 ${results.length - ok.length} 个`
        : '全部拉取：没有可以快进的仓库';
      if (skipped.length) text += `，跳过 ${skipped.length} 个`;
      this.show('sync-pull', [
        h('div', { class: 'sync-head' }, h('span', { class: 'sync-text' }, text), this.closeButton()),
        results.length
          ? h('ul', { class: 'sync-results' }, results.map((r) => (r.success
            ? h('li', { class: 'is-ok', dataset: { id: r.id } }, h('span', { class: 'sync-repo' }, r.id), ' 已拉取')
            : failureItem(r))))
          : null,
        skipped.length
          ? h('ul', { class: 'sync-skipped' }, skipped.map((r) => h('li', { dataset: { id: r.id } },
            h('span', { class: 'sync-repo' }, r.id), ` 已跳过：${r.reason}`)))
          : null,
      ]);
      this.onDone();
    } catch (error) {
      this.panel.hidden = true;
      showError(error, '全部拉取失败');
    } finally {
      this.pulling = false;
      this.pullButton.disabled = false;
    }
  }

  closeButton() {
    return h('button', {
      type: 'button',
      class: 'icon-btn',
      'aria-label': '关闭',
      title: '关闭',
      onclick: () => {
        this.panel.hidden = true;
        this.panel.replaceChildren();
      },
    }, '×');
  }

  show(kind, children) {
    this.panel.dataset.kind = kind;
    this.panel.replaceChildren(...children.filter(Boolean));
    this.panel.hidden = false;
  }
}
