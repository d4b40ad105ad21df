// Wires the page together: the list, the detail view, the stage editor, the settings, refreshing
// when the window comes back into view, and the shortcuts.

import { AccountArea } from './account.js';
import { api } from './api.js';
import { $ } from './dom.js';
import { RepoDetail } from './repo-detail.js';
import { RepoList } from './repo-list.js';
import { RemoteSync } from './remote-sync.js';
import { installScanRootPicker } from './scan-root.js';
import { SettingsDialog } from './settings.js';
import { installShortcuts } from './shortcuts.js';
import { StageEditor } from './stage-editor.js';
import { showError } from './toast.js';

const SELECTED_KEY = 'tessary.selected-repo';
// Focus and visibility events arrive in pairs when the window comes back; one refresh is enough.
const FOCUS_REFRESH_GAP_MS = 1500;

const sidebar = $('.sidebar');
let stages = [];

const detail = new RepoDetail({
  host: $('#detail'),
  onRepoChanged: () => refreshList({ force: true }),
  onPatch: (id, fields) => {
    list.patch(id, fields);
    detail.update(list.entry(id));
  },
  entryOf: (id) => list.entry(id),
  groupMembers: (id) => list.membersOf(id),
  onSelectRepo: (id) => list.select(id, { focus: true }),
  onMetadataSaved: (id, fields) => list.patch(id, fields),
  onEditStages: () => stageEditor.open(),
});

const list = new RepoList({
  container: $('#repo-list'),
  filterInput: $('#repo-filter'),
  countsEl: $('#repo-counts'),
  chipsEl: $('#state-chips'),
  attentionButton: $('#filter-attention'),
  groupButton: $('#group-folders'),
  onSelect: (entry) => {
    if (entry) localStorage.setItem(SELECTED_KEY, entry.id);
    else localStorage.removeItem(SELECTED_KEY);
    detail.show(entry);
  },
  onOpen: (entry) => focusFiles(entry),
});

// How long Enter on a row waits for the files to be read (a read that failed never ends loading).
const FOCUS_FILES_WAIT_MS = 15000;

/**
 * Enter on a row: the keyboard goes on to the repository's changed files, once they have been
 * read, unless the focus has left the list meanwhile.
 */
function focusFiles(entry) {
  if (!entry.is_git) return;
  if (detail.tab !== 'changes') detail.showTab('changes');
  const files = detail.changes.fileList;
  const listEl = $('#repo-list');
  const until = performance.now() + FOCUS_FILES_WAIT_MS;
  const attempt = () => {
    if (detail.entry?.id !== entry.id || document.activeElement !== listEl || performance.now() > until) return;
    if (files.repoId !== entry.id || files.loading) {
      requestAnimationFrame(attempt);
      return;
    }
    const first = files.activePath ?? files.files[0]?.path;
    if (first !== undefined) files.focusRow(first, 'open');
  };
  attempt();
}

const stageEditor = new StageEditor({
  onSaved: (saved) => {
    stages = saved;
    detail.meta.setStages(stages);
    refreshList({ force: true });
  },
});

const remoteSync = new RemoteSync({
  panel: $('#sync-panel'),
  fetchButton: $('#fetch-all'),
  pullButton: $('#pull-all'),
  onDone: () => {
    refreshList({ force: true });
    detail.refreshLastFetch();
  },
});

/** After settings were saved: another scan root or other exclusions give another list. */
function settingsSaved(reply) {
  const rootChanged = typeof reply.scan_root === 'string' && reply.scan_root !== $('#scan-root-path').textContent;
  if (typeof reply.scan_root === 'string') $('#scan-root-path').textContent = reply.scan_root;
  if ('auto_fetch_minutes' in reply) remoteSync.setAutoFetch(reply.auto_fetch_minutes);
  if (rootChanged) showAnotherRoot();
  else refreshList({ force: true });
}

const settings = new SettingsDialog({ onSaved: settingsSaved });

let listRequest = null;
let listAgain = false;
let lastListDone = 0;
// Which scan root the list belongs to: a read begun under an earlier one is dropped, reply,
// lines and errors alike, so nothing of the old root appears under the new one's name.
let listGeneration = 0;
let listAbort = null;

/**
 * Reads the list line by line, showing rows as they arrive; false when the stream ended early
 * (the caller then reads the plain list). `current()` turns false once the root has changed.
 */
async function streamList({ reset, requestedAt, current, signal }) {
  list.beginStream({ reset });
  let last = null;
  try {
    const complete = await api.streamRepos((line) => {
      if (!current()) return;
      if (line.entry) list.addStreamed(line.entry);
      else if (line.done) last = line;
    }, signal);
    if (!complete) last = null;
  } finally {
    if (current()) list.endStream(last, { requestedAt });
  }
  return last !== null;
}

/** Another scan root: the old list goes at once and the new one arrives in its place. */
function showAnotherRoot() {
  listGeneration += 1;
  listAbort?.abort();
  listRequest = null;
  listAgain = false;
  refreshList({ progressive: true });
}

/**
 * Reads the list again. A request while one is running runs once after it, not in parallel. The
 * first list (and the list of another scan root) arrives progressively; refreshes replace rows in
 * place.
 */
function refreshList({ force = false, progressive = false } = {}) {
  if (listRequest) {
    if (force) listAgain = true;
    return listRequest;
  }
  sidebar.classList.add('is-loading');
  const generation = listGeneration;
  const current = () => generation === listGeneration;
  const abort = new AbortController();
  listAbort = abort;
  listRequest = (async () => {
    try {
      const requestedAt = performance.now();
      const streamed = (progressive || !list.loaded)
        && await streamList({ reset: progressive, requestedAt, current, signal: abort.signal });
      if (!current()) return;
      if (!streamed) {
        const reply = await api.listRepos();
        if (!current()) return;
        list.update(reply, { requestedAt });
      }
      reportRendered(list.rows.size);
      detail.update(list.selected);
      if (list.selectedId === null && !detail.entry) restoreSelection();
    } catch (error) {
      if (!current()) return;
      // Shown once: in the list while it has nothing else to show, otherwise in a toast.
      if (!list.loaded) {
        $('#repo-counts').textContent = '无法读取仓库列表';
        $('#repo-list').dataset.emptyText = error.message;
      } else {
        showError(error, '无法刷新仓库列表');
      }
    } finally {
      if (current()) finishListRequest();
    }
  })();
  return listRequest;
}

/** The read of the current root has ended: a refresh asked for meanwhile runs now. */
function finishListRequest() {
  lastListDone = Date.now();
  listRequest = null;
  sidebar.classList.remove('is-loading');
  if (listAgain) {
    listAgain = false;
    refreshList();
  }
}

/** Tells the window test that the list is in the document (the bridge offers this only there). */
function reportRendered(count) {
  if (window.tessary && typeof window.tessary.report_rendered === 'function') {
    window.tessary.report_rendered(count).catch(() => {});
  }
}

let restored = false;
function restoreSelection() {
  if (restored) return;
  restored = true;
  const id = localStorage.getItem(SELECTED_KEY);
  if (id !== null && list.rows.has(id)) list.select(id);
}

async function loadStages() {
  try {
    const reply = await api.projectStages();
    stages = reply.stages || [];
    detail.meta.setStages(stages);
  } catch (error) {
    showError(error, '无法读取项目阶段');
  }
}

function refreshAll({ force = true } = {}) {
  refreshList({ force });
  detail.refresh();
}

function onWindowBack() {
  if (document.visibilityState !== 'visible') return;
  if (listRequest || Date.now() - lastListDone < FOCUS_REFRESH_GAP_MS) return;
  refreshAll({ force: false });
}

document.addEventListener('visibilitychange', onWindowBack);
window.addEventListener('focus', onWindowBack);

$('#refresh-all').addEventListener('click', () => refreshAll());
$('#open-stage-editor').addEventListener('click', () => stageEditor.open());
$('#open-settings').addEventListener('click', () => settings.open());
installScanRootPicker({
  button: $('#choose-root'),
  currentRoot: () => $('#scan-root-path').textContent,
  onSaved: settingsSaved,
});
installShortcuts({
  refresh: () => refreshAll(),
  focusFilter: () => {
    const input = $('#repo-filter');
    input.focus();
    input.select();
  },
  move: (delta) => list.move(delta),
  focusCommit: () => detail.focusCommit(),
  commit: () => {
    if (detail.entry?.is_git && detail.tab === 'changes') detail.changes.commit();
  },
});

// Cloud values applied after a sync change stages and descriptions of listed repositories.
new AccountArea({
  host: $('#account-area'),
  onApplied: () => {
    loadStages();
    refreshList({ force: true });
  },
});

async function loadAutoFetch() {
  try {
    remoteSync.setAutoFetch((await api.autoFetch()).auto_fetch_minutes);
  } catch {
    // Without the setting the page simply does not fetch by itself.
  }
}

loadStages();
refreshList();
loadAutoFetch();
