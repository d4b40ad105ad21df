// The result of a sync: for each repository, this computer's stage and description next to what
// the user's other computers last uploaded. Where they differ the user chooses whose values to
// keep, and the chosen cloud values are written into the local project metadata in one request.

import { api } from './api.js';
import { dialogHead, h, withBusy } from './dom.js';
import { InlineError } from './errors.js';
import { absoluteTime, relativeTime } from './format.js';
import { showSuccess } from './toast.js';

const STATUS_LABELS = {
  same: '相同',
  different: '不同',
  only_local: '仅本机',
  only_remote: '仅云端',
};
const SUMMARY_ORDER = ['same', 'different', 'only_local', 'only_remote'];
const KEEP_LOCAL = -1;

const seconds = (ms) => (Number.isFinite(ms) ? Math.floor(ms / 1000) : null);
const text = (value) => (typeof value === 'string' ? value : '');

/** Whether taking `record` would change anything that applying writes (stage and description). */
export function changesLocal(record, local) {
  return text(record?.stage) !== text(local?.stage) || text(record?.description) !== text(local?.description);
}

/** Whether taking `record` would clear a stage or a description that this computer has. */
export function wipesLocal(record, local) {
  return (text(local?.stage) !== '' && text(record?.stage) === '')
    || (text(local?.description) !== '' && text(record?.description) === '');
}

/** Whether `record` only fills in what this computer leaves empty. */
function onlyFills(record, local) {
  return ['stage', 'description'].every((name) => text(local?.[name]) === '' || text(local?.[name]) === text(record?.[name]));
}

/**
 * The remote version to preselect for a "different" repository, or KEEP_LOCAL. Applying the
 * defaults must never lose this computer's values, so a cloud value is preselected only when it
 * clears nothing here and is known not to be older. This computer's values can only be dated by
 * its last sync (`local_last_upload`): unchanged since, a cloud value uploaded after it is newer
 * and one uploaded before it (or at the same time) is not; changed since, at an unknown time,
 * nothing is preselected. Never uploaded, only a value that fills in what is empty here is
 * preselected, as it loses nothing. Among the values that qualify, the newest (the first listed
 * on a tie).
 */
export function preselectedIndex(item) {
  const local = item.local;
  const last = item.local_last_upload;
  const unchangedSinceUpload = Boolean(last) && !changesLocal(last.repository, local);
  let chosen = KEEP_LOCAL;
  (item.remote_versions || []).forEach((version, index) => {
    const record = version.repository;
    if (!changesLocal(record, local) || wipesLocal(record, local)) return;
    const newer = Number.isFinite(version.synced_at) && Number.isFinite(last?.synced_at)
      && version.synced_at > last.synced_at;
    if (last ? !(unchangedSinceUpload && newer) : !onlyFills(record, local)) return;
    if (chosen === KEEP_LOCAL || version.synced_at > item.remote_versions[chosen].synced_at) chosen = index;
  });
  return chosen;
}

/** The version to take when the user includes a repository that was left out. */
function includedIndex(item) {
  const preselected = preselectedIndex(item);
  if (preselected !== KEEP_LOCAL) return preselected;
  let newest = KEEP_LOCAL;
  (item.remote_versions || []).forEach((version, index) => {
    if (!changesLocal(version.repository, item.local)) return;
    if (newest === KEEP_LOCAL || version.synced_at > item.remote_versions[newest].synced_at) newest = index;
  });
  return newest;
}

const EMPTY_GROUP = {
  same: '没有与云端相同的仓库。',
  different: '没有与云端不同的仓库。',
  only_local: '没有仅在本机的仓库。',
  only_remote: '没有仅在云端的仓库。',
};

export class SyncCompareDialog {
  constructor({ onApplied }) {
    this.onApplied = onApplied;
    this.report = null;
    this.stages = [];
    this.choices = new Map();  // repository key → index of the chosen remote version, or KEEP_LOCAL
    this.group = 'different';  // the status whose repositories are listed
    this.overview = h('div', { class: 'sync-overview' });
    this.list = h('ul', { class: 'sync-list', 'aria-label': '仓库对比' });
    this.error = new InlineError('sync-error', { closable: true });
    this.pendingText = h('span', { class: 'sync-pending', 'aria-live': 'polite' });
    this.applyButton = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.apply() }, '应用所选');
    this.dialog = h(
      'dialog',
      { class: 'dialog sync-dialog', 'aria-labelledby': 'sync-title' },
      dialogHead('sync-title', '同步结果', () => this.close()),
      h('div', { class: 'sync-body' }, this.overview, this.list),
      this.error.el,
      h('div', { class: 'dialog-foot' },
        this.pendingText,
        h('button', { type: 'button', class: 'btn', onclick: () => this.close() }, '关闭'),
        this.applyButton),
    );
    document.body.append(this.dialog);
  }

  async open(report) {
    this.report = report;
    this.error.clear();
    this.choices = new Map();
    this.group = 'different';
    for (const item of report.diff || []) {
      if (item.status === 'different') this.choices.set(item.repository_key, preselectedIndex(item));
    }
    try {
      this.stages = (await api.projectStages()).stages || [];
    } catch (error) {
      // The comparison is still worth seeing; stages then show by their ids.
      this.stages = [];
      this.error.show(error, '无法读取项目阶段');
    }
    this.render();
    if (!this.dialog.open) this.dialog.showModal();
    (this.list.querySelector('input[type="radio"]:checked') || this.applyButton).focus();
  }

  close() {
    if (this.dialog.open) this.dialog.close();
  }

  /** The changes to send: the chosen cloud values that differ from this computer's. */
  changes() {
    const changes = [];
    for (const item of this.report?.diff || []) {
      const choice = this.choices.get(item.repository_key);
      if (item.status !== 'different' || choice === undefined || choice === KEEP_LOCAL) continue;
      const record = item.remote_versions[choice]?.repository;
      if (!record || !changesLocal(record, item.local)) continue;
      changes.push({ repository_key: item.repository_key, stage: text(record.stage), description: text(record.description) });
    }
    return changes;
  }

  render() {
    const report = this.report;
    const summary = report.summary || {};
    const devices = report.devices || [];
    const skipped = report.skipped_without_remote || 0;
    // The counts choose which group is listed; the differing repositories are listed first.
    this.overview.replaceChildren(
      h('ul', { class: 'sync-summary', 'aria-label': '对比汇总' },
        SUMMARY_ORDER.map((status) => h('li', null,
          h('button', {
            type: 'button',
            class: `sync-count sync-${status}`,
            dataset: { status },
            'aria-pressed': String(status === this.group),
            onclick: () => {
              this.group = status;
              this.render();
              this.overview.querySelector(`.sync-count[data-status="${status}"]`)?.focus();
            },
          },
          h('span', { class: 'sync-count-label' }, STATUS_LABELS[status]),
          h('span', { class: 'sync-count-value' }, String(summary[status] ?? 0)))))),
      h('p', { class: 'sync-facts' },
        `已上传本机 ${report.uploaded_count ?? 0} 个仓库的资料`,
        skipped > 0 ? `；${skipped} 个仓库没有可用的远端地址，未参与同步` : '',
        '。'),
      h('p', { class: 'sync-facts sync-devices' },
        devices.length === 0
          ? '云端还没有其他设备的仓库资料。'
          : ['其他设备：', devices.map((d, i) => [
            i > 0 ? '、' : '',
            h('span', { class: 'sync-device', title: absoluteTime(seconds(d.synced_at)) },
              `${d.device_name}（${d.platform}，${relativeTime(seconds(d.synced_at)) || '时间未知'}同步，${d.repository_count} 个仓库）`),
          ])]),
    );
    const all = report.diff || [];
    const items = all.map((item, index) => [item, index]).filter(([item]) => item.status === this.group);
    let empty = null;
    if (all.length === 0) empty = '本机和云端都没有可以对比的仓库。';
    else if (items.length === 0) empty = EMPTY_GROUP[this.group];
    this.list.replaceChildren(...(empty
      ? [h('li', { class: 'sync-empty' }, empty)]
      : items.map(([item, index]) => this.renderItem(item, index))));
    this.updatePending();
  }

  renderItem(item, index) {
    const local = item.local;
    const versions = item.remote_versions || [];
    const name = text(local?.name) || text(versions[0]?.repository?.name) || item.repository_key;
    const head = h('div', { class: 'sync-item-head' },
      h('span', { class: 'sync-name' }, name),
      h('span', { class: 'sync-key' }, item.repository_key),
      h('span', { class: `sync-status sync-${item.status}` }, STATUS_LABELS[item.status] || item.status));
    const newest = versions.length > 1
      ? Math.max(...versions.map((v) => (Number.isFinite(v.synced_at) ? v.synced_at : -Infinity)))
      : null;
    const age = (version) => {
      if (newest === null) return null;
      return version.synced_at === newest ? '较新' : '较旧';
    };
    const deviceName = this.report.device?.device_name || '本机';
    const localRow = (control) => local
      ? this.versionRow({ control, who: `本机（${deviceName}）`, when: '本次同步', record: local, isLocal: true })
      : null;
    const remoteRow = (version, control) => this.versionRow({
      control,
      who: version.device_name,
      when: `${relativeTime(seconds(version.synced_at)) || '时间未知'}同步`,
      whenTitle: absoluteTime(seconds(version.synced_at)),
      tag: age(version),
      record: version.repository,
    });

    if (item.status === 'different') {
      const group = `sync-choice-${index}`;
      const chosen = this.choices.get(item.repository_key);
      const radio = (value) => h('input', {
        type: 'radio',
        name: group,
        value: String(value),
        checked: chosen === value,
        onchange: () => {
          this.choices.set(item.repository_key, value);
          const record = value === KEEP_LOCAL ? null : versions[value]?.repository;
          const box = this.list.querySelector(`.sync-item[data-key="${CSS.escape(item.repository_key)}"] .sync-include input`);
          if (box) box.checked = Boolean(record) && changesLocal(record, local);
          this.updatePending();
        },
      });
      const sameValues = versions.every((v) => !changesLocal(v.repository, local));
      // Leaving a repository out of 应用所选 keeps this computer's values; taking it back in
      // chooses the cloud value that would have been preselected, else the newest.
      const chosenRecord = chosen === KEEP_LOCAL ? null : versions[chosen]?.repository;
      const include = sameValues ? null : h('label', { class: 'sync-include' },
        h('input', {
          type: 'checkbox',
          checked: Boolean(chosenRecord) && changesLocal(chosenRecord, local),
          onchange: (event) => {
            const value = event.target.checked ? includedIndex(item) : KEEP_LOCAL;
            this.choices.set(item.repository_key, value);
            event.target.checked = value !== KEEP_LOCAL;
            const radio = event.target.closest('.sync-item').querySelector(`input[type="radio"][value="${value}"]`);
            if (radio) radio.checked = true;
            this.updatePending();
          },
        }),
        '应用到本机');
      return h('li', { class: 'sync-item', dataset: { key: item.repository_key, status: item.status } },
        h('fieldset', { class: 'sync-choice' },
          h('legend', { class: 'sync-legend' }, head),
          include,
          h('p', { class: 'sync-ask' }, sameValues
            ? '阶段和概述与本机一致，只有仓库名称或远端地址不同，无需应用。'
            : '选择要保留的资料：'),
          localRow(radio(KEEP_LOCAL)),
          versions.map((version, i) => remoteRow(version, radio(i)))));
    }
    const rows = [];
    if (item.status === 'only_remote') {
      rows.push(h('p', { class: 'sync-ask' }, '本机没有这个仓库，无法应用云端资料。'));
      rows.push(...versions.map((version) => remoteRow(version, null)));
    } else if (item.status === 'same') {
      rows.push(localRow(null));
      rows.push(h('p', { class: 'sync-ask' }, `与 ${versions.map((v) => v.device_name).join('、')} 一致。`));
    } else {
      rows.push(localRow(null));
    }
    return h('li', { class: 'sync-item', dataset: { key: item.repository_key, status: item.status } },
      h('div', { class: 'sync-legend' }, head), rows);
  }

  versionRow({ control, who, when, whenTitle, tag, record, isLocal = false }) {
    const cells = [
      h('span', { class: 'sync-who' }, who),
      h('span', { class: 'sync-when', title: whenTitle || undefined }, when, tag ? h('span', { class: 'sync-age' }, tag) : null),
      this.stagePill(text(record?.stage)),
      text(record?.description)
        ? h('span', { class: 'sync-desc' }, text(record.description))
        : h('span', { class: 'sync-desc is-empty' }, '（无概述）'),
    ];
    const className = `sync-version${isLocal ? ' is-local' : ''}`;
    return control
      ? h('label', { class: `${className} is-choice` }, control, cells)
      : h('div', { class: className }, h('span', { class: 'sync-spacer' }), cells);
  }

  stagePill(id) {
    if (!id) return h('span', { class: 'stage-pill sync-stage is-unset' }, '未设置');
    const stage = this.stages.find((s) => s.id === id);
    if (!stage) {
      return h('span', { class: 'stage-pill sync-stage stage-gray', title: '本机的阶段列表里没有这个阶段' },
        h('span', { class: 'stage-dot', 'aria-hidden': 'true' }), `${id}（本机没有此阶段）`);
    }
    return h('span', { class: `stage-pill sync-stage stage-${stage.color || 'gray'}` },
      h('span', { class: 'stage-dot', 'aria-hidden': 'true' }), stage.label);
  }

  updatePending() {
    const count = this.changes().length;
    this.pendingText.textContent = count ? `将更新本机 ${count} 个仓库` : '没有需要应用的选择';
    this.applyButton.disabled = count === 0;
  }

  apply() {
    const changes = this.changes();
    if (changes.length === 0) return undefined;
    this.error.clear();
    return withBusy(this.applyButton, async () => {
      let reply;
      try {
        reply = await api.applySyncChanges(changes);
      } catch (error) {
        this.error.show(error, '应用仓库资料失败');
        // A failure part-way keeps the changes saved before it: the list shows what is stored.
        if (error.status === 500) this.onApplied();
        return;
      }
      showSuccess(`已更新本机 ${reply.updated} 个仓库的阶段和概述`);
      this.close();
      this.onApplied();
    });
  }
}
