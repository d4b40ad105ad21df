// The native operations that the desktop window offers. In a plain browser they do not exist,
// and the page simply leaves out what needs them.

function bridge() {
  const native = window.tessary;
  return native && typeof native === 'object' ? native : null;
}

export function hasBridge() {
  return bridge() !== null && typeof bridge().choose_directory === 'function';
}

/** Whether the window can open a release's download page in the system browser. */
export function canOpenDownloadPage() {
  const native = bridge();
  return native !== null && typeof native.open_download_page === 'function';
}

/** Opens a page of the maker's website in the system browser; the window decides what may open. */
export async function openDownloadPage(url) {
  await bridge().open_download_page(url);
}

/**
 * The folder the user picked, or null when the picker was cancelled. The picker opens at `start`
 * when that is a folder.
 */
export async function chooseDirectory(start = '') {
  const native = bridge();
  if (!native) return null;
  const path = await native.choose_directory(start);
  return typeof path === 'string' && path ? path : null;
}

/** Whether the window can open the account's authorization page in the system browser. */
export function canOpenExternalUrl() {
  const native = bridge();
  return native !== null && typeof native.open_external_url === 'function';
}

/** Opens the authorization page in the system browser; the window refuses any other address. */
export async function openExternalUrl(url) {
  await bridge().open_external_url(url);
}

/** Whether the window can show a repository's folder in the file manager or a terminal. */
export function canOpenRepoFolders() {
  const native = bridge();
  return native !== null && typeof native.open_in_file_manager === 'function'
    && typeof native.open_in_terminal === 'function';
}

/** The window checks that `id` names a repository under the scan root before opening anything. */
export async function openInFileManager(id) {
  await bridge().open_in_file_manager(id);
}

export async function openInTerminal(id) {
  await bridge().open_in_terminal(id);
}

/** Whether the window can open a repository's file with the program the system chose for it. */
export function canOpenRepoFiles() {
  const native = bridge();
  return native !== null && typeof native.open_repo_file === 'function';
}

/** The window checks that `path` is a file inside the repository `id` before opening it. */
export async function openRepoFile(id, path) {
  await bridge().open_repo_file(id, path);
}
