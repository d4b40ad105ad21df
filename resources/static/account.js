// The account area at the right of the top bar: signing in through the system browser, who is
// signed in on which device, syncing the project stages with the user's other computers, and
// signing out. The service keeps the token; the page only ever sees the status it reports.

import { api } from './api.js';
import { canOpenExternalUrl, openExternalUrl } from './bridge.js';
import { dialogHead, h, withBusy } from './dom.js';
import { InlineError } from './errors.js';
import { SyncCompareDialog } from './sync-compare.js';
import { showError, showSuccess, toast } from './toast.js';

// The browser flow ends on the service's own callback page, which the page cannot see: it asks
// for the status until the service says the user is signed in.
const POLL_INTERVAL_MS = 2000;
// Coming back to the window re-checks a session at most this often (the check reaches the
// account service over the network).
const FOCUS_CHECK_GAP_MS = 60000;
const EXPIRED_NOTE = '登录已失效，请重新登录';
// Remembered across restarts, so that a session that ran out while the program was closed is
// reported as such rather than looking like a user who never signed in.
const SIGNED_IN_KEY = 'tessary.account-signed-in';

/** The refusals that mean the account service no longer accepts the stored sign-in. */
export function isSessionExpired(error) {
  return Boolean(error) && (error.status === 401 || error.code === 'AUTH_REQUIRED');
}

/** An account refusal for showError: the service's words, its machine code folded underneath. */
export function accountFailure(error) {
  if (!error || !error.code) return error;
  return { message: error.message, output: `错误代码：${error.code}` };
}

export const showAccountError = (error, fallback, options) => showError(accountFailure(error), fallback, options);

/** What to call the signed-in user: the service's user value is passed on as it gave it. */
export function userLabel(user) {
  if (typeof user === 'string' && user.trim()) return user.trim();
  if (user && typeof user === 'object') {
    for (const key of ['display_name', 'nickname', 'name', 'username', 'email', 'phone']) {
      const value = user[key];
      if (typeof value === 'string' && value.trim()) return value.trim();
    }
  }
  return '已登录';
}

/** Only a web address may become a link; anything else (javascript:, data:) stays text. */
function webAddress(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

/** The waiting state of a sign-in: the authorization page is open in a browser, the page polls. */
class LoginDialog {
  constructor({ onSignedIn }) {
    this.onSignedIn = onSignedIn;
    this.run = 0;  // each sign-in attempt; replies of an abandoned one are dropped
    this.timer = null;
    this.status = h('p', { class: 'login-status', role: 'status' },
      h('span', { class: 'spinner', 'aria-hidden': 'true' }), '等待浏览器完成登录…');
    this.where = h('div', { class: 'login-where' });
    this.error = new InlineError('login-error');
    this.cancelButton = h('button', { type: 'button', class: 'btn', onclick: () => this.close() }, '取消');
    this.dialog = h(
      'dialog',
      { class: 'dialog login-dialog', 'aria-labelledby': 'login-title' },
      dialogHead('login-title', '登录 Corvane 账号', () => this.close()),
      h('div', { class: 'login-body' }, this.status, this.where, this.error.el),
      h('div', { class: 'dialog-foot' }, this.cancelButton),
    );
    // Escape, × and 取消 all end up here: the attempt is abandoned and the polling stops.
    this.dialog.addEventListener('close', () => this.stop());
    document.body.append(this.dialog);
  }

  async open(authorizationUrl) {
    this.stop();
    const run = ++this.run;
    this.error.clear();
    this.where.replaceChildren();
    if (!this.dialog.open) this.dialog.showModal();
    this.cancelButton.focus();
    if (canOpenExternalUrl()) {
      const reopen = h('button', { type: 'button', class: 'btn btn-small', onclick: () => this.launch(authorizationUrl) }, '重新打开登录页面');
      this.where.append(h('p', { class: 'login-hint' }, '已在系统浏览器中打开 Corvane 登录页面，请在浏览器中完成登录。'), reopen);
      await this.launch(authorizationUrl);
    } else {
      this.showLink(authorizationUrl);
    }
    if (run === this.run && this.dialog.open) this.schedule(run);
  }

  async launch(url) {
    try {
      await openExternalUrl(url);
    } catch (error) {
      this.error.show(error, '无法打开登录页面');
    }
  }

  // Without the window (a plain browser on the headless service) the user opens the page
  // themselves, in another tab: the app's own page must stay where it is.
  showLink(url) {
    const href = webAddress(url);
    if (!href) {
      this.error.show(new Error('账号服务返回的登录地址无效'));
      return;
    }
    this.where.append(
      h('p', { class: 'login-hint' }, '请在浏览器中打开下面的登录页面并完成登录：'),
      h('a', { class: 'login-link', href, target: '_blank', rel: 'noopener' }, '打开 Corvane 登录页面'),
      h('p', { class: 'login-url' }, href));
  }

  schedule(run) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.poll(run), POLL_INTERVAL_MS);
  }

  async poll(run) {
    let status;
    try {
      status = await api.accountStatus();
    } catch (error) {
      if (run !== this.run) return;
      // The service may be briefly unreachable; the attempt goes on until the user gives up.
      this.error.show(accountFailure(error), '无法读取账号状态');
      this.schedule(run);
      return;
    }
    if (run !== this.run) return;
    if (status.logged_in) {
      this.dialog.close();
      this.onSignedIn(status);
      return;
    }
    this.error.clear();
    this.schedule(run);
  }

  stop() {
    this.run += 1;
    clearTimeout(this.timer);
    this.timer = null;
  }

  close() {
    if (this.dialog.open) this.dialog.close();
    this.stop();
  }
}

export class AccountArea {
  constructor({ host, onApplied }) {
    this.host = host;
    this.state = 'unknown';  // unknown | unavailable | signed-out | signed-in
    this.status = null;
    this.note = '';
    this.lastCheck = 0;
    this.login = new LoginDialog({
      onSignedIn: (status) => {
        this.show(status);
        document.getElementById('account-sync')?.focus();
        showSuccess(`已登录：${userLabel(status.user)}`);
      },
    });
    this.compare = new SyncCompareDialog({ onApplied });
    // Back in the window: a sign-in finished in the browser after 取消 shows up, and a session
    // that ran out meanwhile is noticed. Signed out with no token stored, the check stays local.
    const back = () => {
      if (document.visibilityState !== 'visible' || this.login.dialog.open) return;
      if (this.state === 'signed-out' || (this.state === 'signed-in' && Date.now() - this.lastCheck >= FOCUS_CHECK_GAP_MS)) {
        this.refresh({ quiet: true });
      }
    };
    document.addEventListener('visibilitychange', back);
    window.addEventListener('focus', back);
    this.render();
    this.refresh();
  }

  async refresh({ quiet = false } = {}) {
    this.lastCheck = Date.now();
    let status;
    try {
      status = await api.accountStatus();
    } catch (error) {
      if (quiet) return;
      this.state = 'unavailable';
      this.note = error.message;
      this.render();
      return;
    }
    const wasSignedIn = this.state === 'signed-in' || localStorage.getItem(SIGNED_IN_KEY) === '1';
    if (!status.logged_in && wasSignedIn) this.expire(null, status);
    else this.show(status);
  }

  /** Takes the state a status reply reports, without a new notice (one already shown stays). */
  show(status) {
    if (status.logged_in || this.state !== 'signed-out') this.note = '';
    this.status = status;
    this.state = status.logged_in ? 'signed-in' : 'signed-out';
    if (status.logged_in) localStorage.setItem(SIGNED_IN_KEY, '1');
    else localStorage.removeItem(SIGNED_IN_KEY);
    this.render();
  }

  /** The service no longer accepts the sign-in: back to 登录, saying why. */
  expire(error, status = null) {
    this.login.close();
    this.status = status ?? { logged_in: false, device: this.status?.device };
    this.state = 'signed-out';
    this.note = EXPIRED_NOTE;
    localStorage.removeItem(SIGNED_IN_KEY);
    this.render();
    if (error) showAccountError(error);
    else toast(`账号${EXPIRED_NOTE}`, 'info');
  }

  startLogin(button) {
    return withBusy(button, async () => {
      let reply;
      try {
        reply = await api.accountLogin();
      } catch (error) {
        showAccountError(error, '无法发起登录');
        return;
      }
      this.note = '';
      this.render();
      await this.login.open(reply.authorization_url);
    });
  }

  sync(button) {
    return withBusy(button, async () => {
      let report;
      try {
        report = await api.accountSync();
      } catch (error) {
        if (isSessionExpired(error)) this.expire(error);
        // A refused sync asks the user to act (say, on two folders sharing one remote): it stays.
        else showAccountError(error, '同步失败', { sticky: true });
        return;
      }
      await this.compare.open(report);
    });
  }

  logout(button) {
    return withBusy(button, async () => {
      try {
        this.show(await api.accountLogout());
        showSuccess('已退出登录');
      } catch (error) {
        // The local sign-in may be gone even so (the service was not told): show what is true now.
        showAccountError(error, '退出登录失败');
        try {
          this.show(await api.accountStatus());
        } catch {
          // the refusal above already says what went wrong
        }
      }
    });
  }

  render() {
    const parts = [];
    if (this.state === 'unavailable') {
      parts.push(
        h('span', { class: 'account-note is-error', role: 'status' }, this.note || '无法读取账号状态'),
        h('button', { type: 'button', class: 'btn btn-ghost btn-small', onclick: () => this.refresh() }, '重试'));
    } else if (this.state === 'signed-out') {
      if (this.note) parts.push(h('span', { class: 'account-note', role: 'status' }, this.note));
      const button = h('button', { type: 'button', class: 'btn btn-small', id: 'account-login' }, '登录');
      button.addEventListener('click', () => this.startLogin(button));
      parts.push(button);
    } else if (this.state === 'signed-in') {
      const device = this.status?.device?.device_name;
      const syncButton = h('button', { type: 'button', class: 'btn btn-small', id: 'account-sync' }, '同步');
      syncButton.addEventListener('click', () => this.sync(syncButton));
      const logoutButton = h('button', { type: 'button', class: 'btn btn-ghost btn-small', id: 'account-logout' }, '退出登录');
      logoutButton.addEventListener('click', () => this.logout(logoutButton));
      parts.push(
        h('span', { class: 'account-who' },
          h('span', { class: 'account-user' }, userLabel(this.status?.user)),
          device ? h('span', { class: 'account-device', title: '本机名称' }, `本机：${device}`) : null),
        syncButton,
        logoutButton);
    }
    // A keyboard user who just pressed one of these buttons keeps the focus in the area.
    const hadFocus = this.host.contains(document.activeElement);
    this.host.dataset.state = this.state;
    this.host.replaceChildren(...parts);
    if (hadFocus) this.host.querySelector('button')?.focus();
  }
}
