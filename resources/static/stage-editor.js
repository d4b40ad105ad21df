// The dialog for the list of project stages: rename, recolour, add, delete and reorder, saved as
// one complete list. A stage keeps its identity through its id, so renaming or recolouring keeps
// every repository on it, while a deleted stage leaves its repositories without a stage.

import { api } from './api.js';
import { h, withBusy } from './dom.js';
import { showSuccess } from './toast.js';

const COLORS = [
  ['gray', '灰色'],
  ['amber', '琥珀色'],
  ['purple', '紫色'],
  ['blue', '蓝色'],
  ['green', '绿色'],
  ['red', '红色'],
];

let nextKey = 1;

export class StageEditor {
  constructor({ onSaved }) {
    this.onSaved = onSaved;
    this.rows = [];
    this.removed = [];
    this.list = h('ol', { class: 'stage-rows' });
    this.error = h('div', { class: 'dialog-error', role: 'alert', hidden: true });
    this.warning = h('div', { class: 'dialog-warning', hidden: true });
    this.saveButton = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.save() }, '保存');
    this.addButton = h('button', { type: 'button', class: 'btn btn-small', onclick: () => this.add() }, '＋ 添加阶段');
    this.dialog = h(
      'dialog',
      { class: 'dialog stage-editor', 'aria-labelledby': 'stage-editor-title' },
      h('div', { class: 'dialog-head' },
        h('h2', { id: 'stage-editor-title' }, '项目阶段'),
        h('button', { type: 'button', class: 'icon-btn', 'aria-label': '关闭', onclick: () => this.close() }, '×')),
      h('p', { class: 'dialog-hint' },
        '阶段按下面的顺序出现在选择框中。改名或换颜色不影响已设置的仓库；删除一个阶段后，正在使用它的仓库会变为“未设置”。'),
      this.list,
      h('div', { class: 'stage-add' }, this.addButton),
      this.warning,
      this.error,
      h('div', { class: 'dialog-foot' },
        h('button', { type: 'button', class: 'btn', onclick: () => this.close() }, '取消'),
        this.saveButton),
    );
    document.body.append(this.dialog);
  }

  async open() {
    this.error.hidden = true;
    this.warning.hidden = true;
    this.list.replaceChildren(h('li', { class: 'diff-info diff-info-muted' }, '正在读取…'));
    if (!this.dialog.open) this.dialog.showModal();
    let reply;
    try {
      reply = await api.projectStages();
    } catch (error) {
      this.showError(error.message);
      this.list.replaceChildren();
      return;
    }
    this.rows = (reply.stages || []).map((s) => ({ ...s, key: nextKey++ }));
    this.removed = [];
    this.render();
    this.list.querySelector('input')?.focus();
  }

  close() {
    this.dialog.close();
  }

  showError(message) {
    this.error.textContent = message;
    this.error.hidden = !message;
  }

  add() {
    const used = new Set(this.rows.map((r) => r.color));
    const color = (COLORS.find(([c]) => !used.has(c)) || COLORS[this.rows.length % COLORS.length])[0];
    this.rows.push({ id: '', label: '', color, usage_count: 0, key: nextKey++ });
    this.render();
    const inputs = this.list.querySelectorAll('input.stage-label');
    inputs[inputs.length - 1]?.focus();
  }

  remove(index) {
    const [row] = this.rows.splice(index, 1);
    if (row.id) this.removed.push(row);
    this.render();
  }

  moveRow(index, delta) {
    const target = index + delta;
    if (target < 0 || target >= this.rows.length) return;
    [this.rows[index], this.rows[target]] = [this.rows[target], this.rows[index]];
    this.render();
    this.list.children[target]?.querySelector(delta < 0 ? '.move-up' : '.move-down')?.focus();
  }

  render() {
    const last = this.rows.length - 1;
    this.list.replaceChildren(...this.rows.map((row, index) => h(
      'li',
      { class: 'stage-row', dataset: { key: row.key } },
      h('span', { class: `stage-dot stage-${row.color}`, 'aria-hidden': 'true' }),
      h('input', {
        class: 'input stage-label',
        value: row.label,
        placeholder: '阶段名称',
        'aria-label': '阶段名称',
        oninput: (event) => { row.label = event.target.value; },
      }),
      h('div', { class: 'swatches', role: 'radiogroup', 'aria-label': '颜色' }, COLORS.map(([color, name]) => h('button', {
        type: 'button',
        class: `swatch stage-${color}${row.color === color ? ' is-on' : ''}`,
        role: 'radio',
        'aria-checked': row.color === color ? 'true' : 'false',
        'aria-label': name,
        title: name,
        dataset: { color },
        onclick: () => { row.color = color; this.render(); },
      }))),
      h('span', { class: 'usage' }, row.id ? `${row.usage_count || 0} 个仓库` : '新阶段'),
      h('div', { class: 'row-tools' },
        h('button', { type: 'button', class: 'icon-btn move-up', title: '上移', 'aria-label': '上移', disabled: index === 0, onclick: () => this.moveRow(index, -1) }, '↑'),
        h('button', { type: 'button', class: 'icon-btn move-down', title: '下移', 'aria-label': '下移', disabled: index === last, onclick: () => this.moveRow(index, 1) }, '↓'),
        h('button', { type: 'button', class: 'icon-btn danger remove', title: '删除', 'aria-label': '删除', onclick: () => this.remove(index) }, '删除')),
    )));
    if (!this.rows.length) this.list.append(h('li', { class: 'stage-empty' }, '没有阶段：所有仓库都将显示为“未设置”。'));
    const affected = this.removed.filter((r) => r.usage_count > 0);
    const count = affected.reduce((sum, r) => sum + r.usage_count, 0);
    this.warning.hidden = count === 0;
    this.warning.textContent = count
      ? `将删除 ${affected.map((r) => `“${r.label}”`).join('、')}，保存后 ${count} 个仓库的阶段会被清除。`
      : '';
  }

  save() {
    this.showError('');
    const stages = this.rows.map(({ id, label, color }) => ({ id, label, color }));
    return withBusy(this.saveButton, async () => {
      let reply;
      try {
        reply = await api.replaceProjectStages(stages);
      } catch (error) {
        this.showError(error.message);
        return;
      }
      const cleared = reply.cleared_repositories || 0;
      showSuccess(cleared ? `项目阶段已保存，${cleared} 个仓库的阶段已清除` : '项目阶段已保存');
      this.close();
      this.onSaved(reply.stages || []);
    });
  }
}
