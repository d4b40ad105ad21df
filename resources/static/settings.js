// The settings dialog: the scan root (with the window's folder picker where it exists), the
// exclusion patterns, the AI connection and its key, the AI instructions and Git's proxy. The
// stored key is never shown: the dialog only says whether one is saved for this connection.

import { api } from './api.js';
import { chooseDirectory, hasBridge } from './bridge.js';
import { confirmAction } from './confirm.js';
import { h, withBusy } from './dom.js';
import { showSuccess } from './toast.js';

// Choosing a provider fills in the usual address, interface and model; every field stays editable.
const PROVIDERS = [
  ['deepseek', 'DeepSeek', { base_url: 'https://api.deepseek.com/v1', protocol: 'chat', model: 'deepseek-chat' }],
  ['openai', 'OpenAI', { base_url: 'https://api.openai.com/v1', protocol: 'responses', model: 'gpt-4o-mini' }],
  ['openrouter', 'OpenRouter', { base_url: 'https://openrouter.ai/api/v1', protocol: 'chat', model: 'openai/gpt-4o-mini' }],
  ['siliconflow', '硅基流动（SiliconFlow）', { base_url: 'https://api.siliconflow.cn/v1', protocol: 'chat', model: 'deepseek-ai/DeepSeek-V3' }],
  ['ollama', 'Ollama（本地）', { base_url: 'http://localhost:11434/v1', protocol: 'chat', model: 'qwen2.5-coder' }],
  ['custom', '自定义', null],
];
const PROTOCOLS = [
  ['chat', 'Chat Completions（/chat/completions）'],
  ['responses', 'Responses（/responses）'],
];
const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

// The parts of a connection that a stored key belongs to; the model is not one of them.
function bindingOf(ai) {
  return [ai.provider_type.trim(), ai.base_url.trim().replace(/\/+$/, ''), ai.protocol.trim()].join('|');
}

function isLocalConnection(ai) {
  try {
    return LOCAL_HOSTS.has(new URL(ai.base_url.trim()).hostname.toLowerCase());
  } catch {
    return false;
  }
}

function field(label, control, hint) {
  return h('label', { class: 'settings-field' },
    h('span', { class: 'settings-label' }, label),
    control,
    hint ? h('span', { class: 'settings-hint' }, hint) : null);
}

export class SettingsDialog {
  constructor({ onSaved }) {
    this.onSaved = onSaved;
    this.loaded = null;  // the reply of the last read or save
    const input = (props) => h('input', { class: 'input', autocomplete: 'off', spellcheck: 'false', ...props });

    this.scanRoot = input({ name: 'scan_root' });
    this.chooseRoot = h('button', { type: 'button', class: 'btn btn-small', hidden: !hasBridge(), onclick: () => this.pickFolder() }, '选择…');
    this.patterns = h('textarea', { class: 'input settings-patterns', name: 'ignored_patterns', rows: 4, spellcheck: 'false' });
    this.provider = h('select', { class: 'input', name: 'provider_type', onchange: () => this.providerChanged() },
      PROVIDERS.map(([value, label]) => h('option', { value }, label)));
    this.baseUrl = input({ name: 'base_url', placeholder: 'https://…/v1', oninput: () => this.showKeyState() });
    this.protocol = h('select', { class: 'input', name: 'protocol', onchange: () => this.showKeyState() },
      PROTOCOLS.map(([value, label]) => h('option', { value }, label)));
    this.model = input({ name: 'model' });
    this.apiKey = input({ name: 'ai_api_key', type: 'password', autocomplete: 'new-password', oninput: () => this.showKeyState() });
    this.keyState = h('span', { class: 'settings-key-state', 'aria-live': 'polite' });
    this.testButton = h('button', { type: 'button', class: 'btn btn-small', onclick: () => this.testConnection() }, '测试连接');
    this.clearButton = h('button', { type: 'button', class: 'btn btn-small btn-danger-outline', onclick: () => this.clearKey() }, '清除密钥');
    this.testResult = h('div', { class: 'settings-test-result', role: 'status', hidden: true });
    this.prompt = h('textarea', { class: 'input settings-prompt', name: 'ai_prompt', rows: 5 });
    this.gitProxy = input({ name: 'git_proxy', placeholder: '留空则跟随 Git 自身的配置' });
    this.systemProxy = h('span', { class: 'settings-hint settings-system-proxy' });
    this.autoFetch = h('input', { type: 'checkbox', name: 'auto_fetch', onchange: () => this.showAutoFetch() });
    this.autoFetchMinutes = input({ name: 'auto_fetch_minutes', type: 'number', min: '15', max: '1440', step: '1', inputmode: 'numeric' });
    this.error = h('div', { class: 'dialog-error', role: 'alert', hidden: true });
    this.saveButton = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.save() }, '保存');

    this.dialog = h(
      'dialog',
      { class: 'dialog settings-dialog', 'aria-labelledby': 'settings-title' },
      h('div', { class: 'dialog-head' },
        h('h2', { id: 'settings-title' }, '设置'),
        h('button', { type: 'button', class: 'icon-btn', 'aria-label': '关闭', onclick: () => this.close() }, '×')),
      h('div', { class: 'settings-body' },
        h('section', { class: 'settings-section' },
          h('h3', null, '仓库'),
          field('扫描目录', h('div', { class: 'settings-row' }, this.scanRoot, this.chooseRoot)),
          field('排除规则', this.patterns, '每行一条，支持 * 和 ? 通配符；名称或路径匹配的改动不会出现在列表中。')),
        h('section', { class: 'settings-section' },
          h('h3', null, 'AI 连接'),
          field('服务商', this.provider),
          field('服务地址', this.baseUrl),
          field('接口类型', this.protocol),
          field('模型', this.model),
          field('API 密钥', this.apiKey),
          h('div', { class: 'settings-row settings-key-row' }, this.keyState, this.testButton, this.clearButton),
          this.testResult,
          field('AI 生成要求', this.prompt)),
        h('section', { class: 'settings-section' },
          h('h3', null, 'Git 网络'),
          field('Git 网络代理', this.gitProxy),
          this.systemProxy,
          h('label', { class: 'settings-check' }, this.autoFetch, '自动获取所有仓库的远端更新（窗口打开时）'),
          field('自动获取间隔（分钟）', this.autoFetchMinutes, '至少 15 分钟。'))),
      this.error,
      h('div', { class: 'dialog-foot' },
        h('button', { type: 'button', class: 'btn', onclick: () => this.close() }, '取消'),
        this.saveButton),
    );
    this.dialog.addEventListener('keydown', (event) => this.onKey(event));
    document.body.append(this.dialog);
  }

  /**
   * Enter saves, as in a form. Not in a multi-line field, where it starts a new line, nor on a
   * button, which Enter presses; never while an input method is composing.
   */
  onKey(event) {
    if (event.key !== 'Enter' || event.isComposing || event.defaultPrevented) return;
    if (event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.target.closest('textarea, button')) return;
    event.preventDefault();
    if (!this.saveButton.disabled) this.save();
  }

  async open() {
    this.showError('');
    this.testResult.hidden = true;
    if (!this.dialog.open) this.dialog.showModal();
    // Until the current values arrive the fields still show those of the last opening: nothing
    // may be saved from them.
    this.dialog.setAttribute('aria-busy', 'true');
    this.saveButton.disabled = true;
    let reply;
    try {
      reply = await api.config();
    } catch (error) {
      this.showError(error.message);
      return;
    } finally {
      this.dialog.removeAttribute('aria-busy');
      this.saveButton.disabled = false;
    }
    this.fill(reply);
    this.scanRoot.focus();
  }

  close() {
    this.apiKey.value = '';
    this.dialog.close();
  }

  fill(reply) {
    this.loaded = reply;
    this.scanRoot.value = reply.scan_root ?? '';
    this.patterns.value = (reply.ignored_patterns ?? []).join('\n');
    const ai = reply.ai ?? {};
    this.provider.value = ai.provider_type ?? 'custom';
    this.baseUrl.value = ai.base_url ?? '';
    this.protocol.value = ai.protocol ?? 'chat';
    this.model.value = ai.model ?? '';
    this.apiKey.value = '';
    this.prompt.value = reply.ai_prompt ?? '';
    this.gitProxy.value = reply.git_proxy ?? '';
    const minutes = Number(reply.auto_fetch_minutes) || 0;
    this.autoFetch.checked = minutes > 0;
    this.autoFetchMinutes.value = String(minutes > 0 ? minutes : 60);
    this.showAutoFetch();
    this.systemProxy.textContent = reply.git_system_proxy
      ? `Git 自身配置的代理：${reply.git_system_proxy}`
      : 'Git 自身没有配置代理';
    this.showKeyState();
  }

  connection() {
    return {
      provider_type: this.provider.value,
      base_url: this.baseUrl.value,
      protocol: this.protocol.value,
      model: this.model.value,
    };
  }

  providerChanged() {
    const defaults = PROVIDERS.find(([value]) => value === this.provider.value)?.[2];
    if (defaults) {
      this.baseUrl.value = defaults.base_url;
      this.protocol.value = defaults.protocol;
      this.model.value = defaults.model;
    }
    this.showKeyState();
  }

  // What the key field means for the connection as it stands in the form.
  showKeyState() {
    const loaded = this.loaded;
    if (!loaded) return;
    const ai = this.connection();
    const local = isLocalConnection(ai);
    const sameAsSaved = loaded.ai && bindingOf(ai) === bindingOf(loaded.ai);
    let state;
    let tone = 'muted';
    if (local) {
      state = '本地服务无需密钥';
    } else if (!sameAsSaved) {
      state = '连接已修改：保存后才能确认是否有对应的密钥';
    } else if (loaded.ai_key_error) {
      state = loaded.ai_key_error;
      tone = 'error';
    } else if (loaded.ai_has_key) {
      state = '已为当前连接保存密钥';
      tone = 'ok';
    } else {
      state = '当前连接尚未保存密钥';
      tone = 'warn';
    }
    this.keyState.textContent = state;
    this.keyState.dataset.tone = tone;
    this.apiKey.placeholder = local
      ? '本地服务可以留空'
      : sameAsSaved && loaded.ai_has_key ? '已保存，留空则继续使用' : '填写 API 密钥';
  }

  showError(message) {
    this.error.textContent = message;
    this.error.hidden = !message;
  }

  showTestResult(message, ok) {
    this.testResult.textContent = message;
    this.testResult.dataset.tone = ok ? 'ok' : 'error';
    this.testResult.hidden = false;
  }

  async pickFolder() {
    try {
      const path = await chooseDirectory(this.scanRoot.value.trim());
      if (path) this.scanRoot.value = path;
    } catch (error) {
      this.showError(error.message);
    }
  }

  testConnection() {
    this.testResult.hidden = true;
    return withBusy(this.testButton, async () => {
      this.showTestResult('正在测试连接…', true);
      try {
        const reply = await api.testAiConfig(this.connection(), this.apiKey.value);
        this.showTestResult(reply.message || 'AI 连接正常', true);
      } catch (error) {
        this.showTestResult(error.message, false);
      }
    });
  }

  clearKey() {
    return withBusy(this.clearButton, async () => {
      const confirmed = await confirmAction({
        title: '清除密钥',
        message: '将从系统安全存储中删除已保存的 AI 密钥，之后需要重新填写才能生成提交说明。',
        confirmLabel: '清除密钥',
        danger: true,
      });
      if (!confirmed) return;
      try {
        const reply = await api.clearAiKey();
        showSuccess(reply.deleted ? '密钥已清除' : '没有已保存的密钥');
        this.fill(await api.config());
      } catch (error) {
        this.showError(error.message);
      }
    });
  }

  showAutoFetch() {
    this.autoFetchMinutes.disabled = !this.autoFetch.checked;
  }

  /** 0 when off; otherwise what was typed, as a number when it reads as one (the service checks it). */
  autoFetchValue() {
    if (!this.autoFetch.checked) return 0;
    const text = this.autoFetchMinutes.value.trim();
    return text !== '' && Number.isFinite(Number(text)) ? Number(text) : text;
  }

  save() {
    this.showError('');
    const body = {
      scan_root: this.scanRoot.value,
      ignored_patterns: this.patterns.value.split('\n'),
      ai: this.connection(),
      ai_prompt: this.prompt.value,
      git_proxy: this.gitProxy.value,
      auto_fetch_minutes: this.autoFetchValue(),
    };
    if (this.apiKey.value.trim()) body.ai_api_key = this.apiKey.value;
    return withBusy(this.saveButton, async () => {
      let reply;
      try {
        reply = await api.updateConfig(body);
      } catch (error) {
        this.showError(error.message);
        return;
      }
      this.apiKey.value = '';
      showSuccess('设置已保存');
      this.close();
      this.onSaved(reply);
    });
  }
}
