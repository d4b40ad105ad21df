// The installed version ("关于") and the notice of a newer release. The check runs once, a little
// after start, and stays quiet when it fails: it is a courtesy, not something the user asked for.
// From the "关于" dialog the user can check again and read why a check failed.

import { api } from './api.js';
import { canOpenDownloadPage, openDownloadPage } from './bridge.js';
import { h, withBusy } from './dom.js';
import { preference, setPreference } from './preferences.js';
import { showError } from './toast.js';

// Late enough that the repository list gets the service first.
const AUTO_CHECK_DELAY_MS = 3000;

let installed = null; // { version, download_page } once read
let installedError = null;
let notice = null;

function titleOf(result) {
  return typeof result.title === 'string' && result.title ? result.title : `Tessary ${result.latest_version}`;
}

// The website's notes are shown when they are text; anything else in their place is left out.
function notesOf(result) {
  return typeof result.summary === 'string' ? result.summary : '';
}

async function openDownload(url) {
  if (!canOpenDownloadPage()) {
    // A plain browser opens the page itself.
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  try {
    await openDownloadPage(url);
  } catch (error) {
    showError(error, '无法打开下载页面');
  }
}

function downloadButton(result) {
  return h('button', { type: 'button', class: 'btn btn-primary btn-small', onclick: () => openDownload(result.download_page) },
    '前往下载');
}

function showNotice(result) {
  notice?.remove();
  notice = h('div', { class: 'update-notice', id: 'update-notice', role: 'status' },
    h('span', { class: 'update-notice-text' },
      h('strong', null, `发现新版本 ${titleOf(result)}`),
      notesOf(result) ? h('span', { class: 'update-notice-notes' }, notesOf(result)) : null),
    downloadButton(result),
    h('button', {
      type: 'button', class: 'icon-btn', 'aria-label': '暂不更新', title: '暂不更新',
      onclick: () => {
        setPreference('dismissed_release', result.latest_version);
        notice.remove();
        notice = null;
      },
    }, '×'));
  document.querySelector('.topbar')?.after(notice);
}

async function automaticCheck() {
  let result;
  try {
    result = await api.updateCheck();
  } catch {
    return; // the service has logged why
  }
  if (result.update_available && preference('dismissed_release') !== result.latest_version) showNotice(result);
}

function openAboutDialog() {
  const status = h('div', { class: 'about-status', 'aria-live': 'polite' });
  const check = h('button', { type: 'button', class: 'btn' }, '检查更新');
  const close = h('button', { type: 'button', class: 'btn btn-primary' }, '关闭');
  const version = installed
    ? h('p', { class: 'about-version' }, '当前版本 ', h('strong', { id: 'about-version' }, installed.version))
    : h('p', { class: 'dialog-error' }, installedError ?? '正在读取版本信息…');
  const dialog = h('dialog', { class: 'dialog about-dialog', 'aria-labelledby': 'about-title' },
    h('div', { class: 'dialog-head' }, h('h2', { id: 'about-title' }, '关于 Tessary')),
    h('div', { class: 'about-body' },
      h('img', { class: 'about-icon', src: '/static/icon.svg', alt: '', width: 48, height: 48 }),
      h('div', null, version, h('p', { class: 'about-hint' }, '一览文件夹下所有 Git 仓库的状态。'), status)),
    h('div', { class: 'dialog-foot' }, check, close));

  check.addEventListener('click', () => withBusy(check, async () => {
    status.replaceChildren('正在检查…');
    status.className = 'about-status';
    try {
      const result = await api.updateCheck();
      if (!result.update_available) {
        // A notice from an earlier check no longer holds.
        notice?.remove();
        notice = null;
        status.replaceChildren(`已是最新版本（官网最新版本 ${result.latest_version}）`);
        return;
      }
      setPreference('dismissed_release', '');
      showNotice(result);
      status.replaceChildren(
        h('p', null, h('strong', null, `发现新版本 ${titleOf(result)}`)),
        notesOf(result) ? h('p', { class: 'about-notes' }, notesOf(result)) : null,
        downloadButton(result));
    } catch (error) {
      status.className = 'about-status dialog-error';
      status.replaceChildren(error.message);
    }
  }));
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  close.focus();
}

function install() {
  const button = h('button', { type: 'button', class: 'btn btn-ghost', id: 'about-open', onclick: openAboutDialog }, '关于');
  const actions = document.querySelector('.topbar-actions');
  actions?.insertBefore(button, document.getElementById('settings-slot'));
  api.appVersion().then(
    (reply) => {
      installed = reply;
      button.title = `Tessary ${reply.version}`;
    },
    (error) => {
      installedError = error.message;
    });
  setTimeout(automaticCheck, AUTO_CHECK_DELAY_MS);
}

install();
