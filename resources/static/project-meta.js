// A repository's project stage and description. The service stores both together, so every save
// sends both: the stage as chosen and the description as last saved (or as edited, when the
// description is what is being saved).
//
// A description the user typed is never dropped: it is saved when the field is left (another
// repository chosen, the window hidden), and one that could not be saved is kept as a draft of its
// repository, shown again with the reason whenever that repository is.

import { api } from './api.js';
import { h, withBusy } from './dom.js';
import { InlineError } from './errors.js';
import { showError, showSuccess } from './toast.js';

const MAX_DESCRIPTION = 200;

export class ProjectMeta {
  constructor({ onSaved, onEditStages }) {
    this.onSaved = onSaved;
    this.entry = null;
    this.stages = [];
    // id -> { description, error }: typed text on its way to the service (error null) or refused.
    this.drafts = new Map();
    this.select = h('select', { class: 'input stage-select', 'aria-label': '项目阶段' });
    this.select.addEventListener('change', () => this.saveStage());
    this.swatch = h('span', { class: 'stage-dot', 'aria-hidden': 'true' });
    this.description = h('textarea', {
      class: 'input description',
      rows: 1,
      placeholder: '一句话介绍这个项目',
      'aria-label': '项目概述',
    });
    this.counter = h('span', { class: 'desc-counter' });
    this.saveButton = h('button', { type: 'button', class: 'btn btn-small', onclick: () => this.saveDescription() }, '保存概述');
    this.description.addEventListener('input', () => this.syncDirty());
    this.description.addEventListener('blur', () => this.saveDescription());
    // Closing or hiding the window leaves the field too, without a blur.
    const leaving = () => this.saveDescription();
    window.addEventListener('pagehide', leaving);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') leaving();
    });
    this.description.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        event.stopPropagation();
        this.saveDescription();
      } else if (event.key === 'Escape' && this.isDirty()) {
        event.stopPropagation();
        this.drafts.delete(this.entry.id); // put back on purpose: nothing to keep
        this.error.clear();
        this.description.value = this.entry?.project_description || '';
        this.syncDirty();
      }
    });
    this.error = new InlineError('meta-error');
    this.el = h('div', { class: 'project-meta' },
      h('label', { class: 'meta-stage' }, h('span', { class: 'meta-label' }, '阶段'), this.swatch, this.select,
        h('button', { type: 'button', class: 'btn btn-small btn-ghost', title: '管理项目阶段', onclick: () => onEditStages() }, '编辑阶段')),
      h('label', { class: 'meta-desc' }, h('span', { class: 'meta-label' }, '概述'), this.description),
      h('div', { class: 'meta-desc-actions' }, this.counter, this.saveButton),
      this.error.el);
  }

  setStages(stages) {
    this.stages = stages;
    if (this.entry) this.renderSelect();
  }

  show(entry) {
    const sameRepo = this.entry && this.entry.id === entry.id;
    // Leaving a repository with an edit saves it (the field's blur usually has already).
    if (!sameRepo) this.saveDescription();
    if (!sameRepo) this.error.clear();
    const keepDraft = sameRepo && this.isDirty();
    this.entry = entry;
    this.renderSelect();
    const draft = this.drafts.get(entry.id);
    if (!keepDraft) this.description.value = draft ? draft.description : entry.project_description || '';
    if (!sameRepo && draft?.error) this.error.show(draft.error, '保存项目概述失败');
    this.syncDirty();
  }

  renderSelect() {
    const current = this.entry.project_stage || '';
    const options = [h('option', { value: '' }, '未设置')];
    for (const stage of this.stages) options.push(h('option', { value: stage.id }, stage.label));
    // A stage that is no longer in the list still shows what the list says about it.
    if (current && !this.stages.some((s) => s.id === current)) {
      options.push(h('option', { value: current }, this.entry.project_stage_label || current));
    }
    this.select.replaceChildren(...options);
    this.select.value = current;
    this.swatch.className = `stage-dot stage-${this.entry.project_stage_color || 'gray'}`;
  }

  isDirty() {
    return this.entry !== null && this.description.value !== (this.entry.project_description || '');
  }

  syncDirty() {
    const length = [...this.description.value.trim()].length;
    this.counter.textContent = `${length} / ${MAX_DESCRIPTION}`;
    this.counter.classList.toggle('is-over', length > MAX_DESCRIPTION);
    const dirty = this.isDirty();
    this.saveButton.disabled = !dirty;
    this.el.classList.toggle('is-dirty', dirty);
    // Grow with the text up to a few lines; a description is short by design.
    this.description.style.height = 'auto';
    this.description.style.height = `${Math.min(this.description.scrollHeight + 2, 96)}px`;
  }

  async save(stage, description, button, successText) {
    const entry = this.entry;
    if (!entry) return;
    await withBusy(button, async () => {
      let reply;
      try {
        reply = await api.updateMetadata(entry.id, stage, description);
      } catch (error) {
        // Shown under the fields, once; it belongs to the repository it was made for.
        if (this.entry && this.entry.id === entry.id) {
          this.error.show(error, '保存项目资料失败');
          this.renderSelect();
        }
        return;
      }
      if (this.entry && this.entry.id === entry.id) this.error.clear();
      const fields = {
        project_stage: reply.project_stage,
        project_stage_label: reply.project_stage_label,
        project_stage_color: reply.project_stage_color,
        project_description: reply.project_description,
      };
      const updated = { ...entry, ...fields };
      if (this.entry && this.entry.id === entry.id) {
        const draft = this.description.value;
        const keepDraft = button === this.select && this.isDirty();
        this.entry = updated;
        this.renderSelect();
        this.description.value = keepDraft ? draft : updated.project_description;
        this.syncDirty();
      }
      showSuccess(successText);
      this.onSaved(entry.id, fields);
    });
  }

  saveStage() {
    if (!this.entry) return;
    this.save(this.select.value, this.entry.project_description || '', this.select, '项目阶段已更新');
  }

  saveDescription() {
    if (!this.entry || !this.isDirty()) return;
    this.saveDraft(this.entry, this.description.value);
  }

  /** Saves `description` for `entry`, whichever repository is on screen when the answer comes. */
  async saveDraft(entry, description) {
    const pending = this.drafts.get(entry.id);
    if (pending && !pending.error && pending.description === description) return; // already on its way
    this.drafts.set(entry.id, { description, error: null });
    const shown = () => this.entry && this.entry.id === entry.id;
    if (shown()) this.saveButton.setAttribute('aria-busy', 'true');
    let reply;
    try {
      reply = await api.updateMetadata(entry.id, entry.project_stage || '', description);
    } catch (error) {
      if (this.drafts.get(entry.id)?.description !== description) return; // a later edit took over
      this.drafts.set(entry.id, { description, error });
      if (shown()) {
        this.saveButton.removeAttribute('aria-busy');
        this.error.show(error, '保存项目概述失败');
      } else {
        showError(error, `“${entry.name || entry.id}”的项目概述未能保存`);
      }
      return;
    }
    if (this.drafts.get(entry.id)?.description === description) this.drafts.delete(entry.id);
    const fields = {
      project_stage: reply.project_stage,
      project_stage_label: reply.project_stage_label,
      project_stage_color: reply.project_stage_color,
      project_description: reply.project_description,
    };
    if (shown()) {
      this.saveButton.removeAttribute('aria-busy');
      this.error.clear();
      const typedSince = this.description.value !== description;
      this.entry = { ...this.entry, ...fields };
      this.renderSelect();
      if (!typedSince) this.description.value = fields.project_description;
      this.syncDirty();
    }
    showSuccess('项目概述已保存');
    this.onSaved(entry.id, fields);
  }
}
