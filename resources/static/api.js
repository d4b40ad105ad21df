// Every call to the local service goes through here, so that the JSON declaration on POSTs, the
// encoding of repository ids and the reading of refusals live in one place.

/**
 * A refusal from the service: `message` is the text meant for the user, shown unchanged;
 * `output` is what Git said, when the refusal carries it (a failed push or pull).
 */
export class ApiError extends Error {
  constructor(message, status, code = null, output = '') {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.output = output;
  }
}

// Ids contain "/" as a separator; each segment is encoded on its own so the separators survive
// and characters such as "#", "?" or "%" inside a folder name do not break the path.
export function encodeRepoId(id) {
  return String(id).split('/').map(encodeURIComponent).join('/');
}

export function repoUrl(id, suffix, query) {
  let url = `/api/repo/${encodeRepoId(id)}/${suffix}`;
  if (query) {
    const params = new URLSearchParams(query).toString();
    if (params) url += `?${params}`;
  }
  return url;
}

async function readReply(response) {
  const text = await response.text();
  let body = null;
  if (text) {
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
  }
  if (response.ok) return body ?? {};
  if (body && typeof body.error === 'string' && body.error) {
    // Git's own text travels as `output` (push, pull) or `details` (fetch).
    const output = typeof body.output === 'string' ? body.output : typeof body.details === 'string' ? body.details : '';
    throw new ApiError(body.error, response.status, body.code ?? null, output);
  }
  // The server's own 404/405/500 pages are not JSON refusals; say what happened plainly.
  throw new ApiError(`服务返回错误（HTTP ${response.status}）`, response.status);
}

/** True for the failure of a request that the page itself stopped (an AbortController). */
export function isAbort(error) {
  return Boolean(error) && error.name === 'AbortError';
}

async function request(method, url, body, signal = undefined) {
  const init = { method, headers: { Accept: 'application/json' }, signal };
  if (method === 'POST') {
    // The service refuses any POST not declared as JSON, including those without a body.
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    if (isAbort(error)) throw error;
    throw new ApiError('无法连接本地服务，请确认 Tessary 仍在运行', 0);
  }
  return readReply(response);
}

/**
 * The list line by line as the service summarises it: `onLine` gets each parsed line
 * ({entry}, then {done, order, total, git_total}, or {error}). Resolves once the reply has ended;
 * false when it ended before its last line, so the caller can fall back to the plain list.
 */
async function streamLines(url, onLine, signal) {
  let response;
  try {
    response = await fetch(url, { headers: { Accept: 'application/x-ndjson' }, signal });
  } catch (error) {
    if (isAbort(error)) throw error;
    throw new ApiError('无法连接本地服务，请确认 Tessary 仍在运行', 0);
  }
  if (!response.ok || !response.body) return readReply(response).then(() => false);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  let finished = false;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    pending += value;
    let newline = pending.indexOf('\n');
    while (newline >= 0) {
      const text = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      newline = pending.indexOf('\n');
      if (!text) continue;
      const line = JSON.parse(text);
      if (typeof line.error === 'string') throw new ApiError(line.error, 500);
      if (line.done) finished = true;
      onLine(line);
    }
  }
  return finished;
}

export const api = {
  config: () => request('GET', '/api/config'),
  updateConfig: (settings) => request('POST', '/api/config', settings),
  clearAiKey: () => request('DELETE', '/api/config/ai-key'),
  testAiConfig: (ai, apiKey) => request('POST', '/api/config/ai-test', { ai, ai_api_key: apiKey }),
  listRepos: () => request('GET', '/api/repos'),
  streamRepos: (onLine, signal) => streamLines('/api/repos/stream', onLine, signal),
  fetch: (id) => request('POST', repoUrl(id, 'fetch')),
  lastFetch: (id) => request('GET', repoUrl(id, 'fetch')),
  fetchAll: () => request('POST', '/api/fetch-all'),
  fetchAllProgress: () => request('GET', '/api/fetch-all'),
  cancelFetchAll: () => request('POST', '/api/fetch-all/cancel'),
  pullAll: () => request('POST', '/api/pull-all'),
  autoFetch: () => request('GET', '/api/auto-fetch'),
  appVersion: () => request('GET', '/api/app-version'),
  updateCheck: () => request('GET', '/api/update-check'),
  changes: (id) => request('GET', repoUrl(id, 'changes')),
  diff: (id) => request('GET', repoUrl(id, 'diff')),
  diffFile: (id, path, stage) => request('GET', repoUrl(id, 'diff-file', { path, stage })),
  ignore: (id, path) => request('POST', repoUrl(id, 'ignore'), { path }),
  stage: (id, files, confirmConflicts = false) =>
    request('POST', repoUrl(id, 'stage'), confirmConflicts ? { files, confirm_conflicts: true } : { files }),
  commit: (id, message, files, confirmConflicts = false) =>
    request('POST', repoUrl(id, 'commit'),
      confirmConflicts ? { message, files, confirm_conflicts: true } : { message, files }),
  aiPreview: (id, files) => request('POST', repoUrl(id, 'ai-preview'), { files }),
  generateCommitMessage: (id, files, fingerprint, signal) =>
    request('POST', repoUrl(id, 'generate-commit-message'), { files, fingerprint }, signal),
  push: (id) => request('POST', repoUrl(id, 'push')),
  pull: (id, mode) => request('POST', repoUrl(id, 'pull'), mode ? { mode } : {}),
  branches: (id) => request('GET', repoUrl(id, 'branches')),
  switchBranch: (id, target) => request('POST', repoUrl(id, 'branches/switch'), target),
  createBranch: (id, name) => request('POST', repoUrl(id, 'branches/create'), { name, switch: true }),
  publishBranch: (id) => request('POST', repoUrl(id, 'branches/publish')),
  mergeMessage: (id) => request('GET', repoUrl(id, 'merge/message')),
  continueMerge: (id, message) => request('POST', repoUrl(id, 'merge/continue'), { message }),
  abortOperation: (id) => request('POST', repoUrl(id, 'operation/abort')),
  operationMessage: (id) => request('GET', repoUrl(id, 'operation/message')),
  continueOperation: (id, message) =>
    request('POST', repoUrl(id, 'operation/continue'), message === undefined ? {} : { message }),
  takeLocalVersion: (id, path) => request('POST', repoUrl(id, 'conflict/local'), { path }),
  takeIncomingVersion: (id, path) => request('POST', repoUrl(id, 'conflict/incoming'), { path }),
  markResolved: (id, path, confirmConflicts = false) =>
    request('POST', repoUrl(id, 'conflict/resolved'), confirmConflicts ? { path, confirm_conflicts: true } : { path }),
  unstage: (id, path) => request('POST', repoUrl(id, 'unstage'), { path }),
  discard: (id, path, deletePermanently = false) =>
    request('POST', repoUrl(id, 'discard'), deletePermanently ? { path, delete_permanently: true } : { path }),
  lastCommit: (id) => request('GET', repoUrl(id, 'last-commit')),
  amend: (id, message, includeStaged) => request('POST', repoUrl(id, 'amend'), { message, include_staged: includeStaged }),
  stashes: (id) => request('GET', repoUrl(id, 'stashes')),
  stash: (id, message) => request('POST', repoUrl(id, 'stash'), { message }),
  stashStep: (id, step, entry) => request('POST', repoUrl(id, `stash/${step}`), entry),
  history: (id, limit) => request('GET', repoUrl(id, 'history', limit ? { limit } : null)),
  updateMetadata: (id, stage, description) =>
    request('POST', repoUrl(id, 'metadata'), { stage, description }),
  preferences: () => request('GET', '/api/preferences'),
  savePreferences: (changes) => request('POST', '/api/preferences', changes),
  projectStages: () => request('GET', '/api/project-stages'),
  replaceProjectStages: (stages) => request('POST', '/api/project-stages', { stages }),
  accountStatus: () => request('GET', '/api/account/status'),
  accountLogin: () => request('POST', '/api/account/login'),
  accountLogout: () => request('POST', '/api/account/logout'),
  accountSync: () => request('POST', '/api/account/sync'),
  applySyncChanges: (changes) => request('POST', '/api/account/sync/apply', { changes }),
};

/** Where an <img> reads one version ("head", "index", "worktree") of a changed image. */
export function fileImageUrl(id, path, version) {
  return repoUrl(id, 'file-image', { path, version });
}

export const FILE_LIST_CHANGED = 'file_list_changed';
export const CONFLICT_MARKERS = 'conflict_markers';
