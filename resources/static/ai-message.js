// A commit message proposed by the AI, in the user's hands at every step: first what would be
// sent (the files, the size, the new files described without content, the service and model,
// a short form of the fingerprint, and anything that looks like a secret), then, once confirmed,
// the wait for the service, which the user may stop. The result only fills the message box;
// committing stays the user's own step.
//
// The service builds the change text again when asked to generate and refuses when it is no
// longer the confirmed one (a file edited, the selection changed); the dialog then offers a
// fresh preview instead of sending anything.
//
// Files in which a secret was found can be left out of the request: the dialog previews the
// rest afresh, and that preview's fingerprint is the one confirmed. Leaving a file out concerns
// the AI only; it stays selected for the commit.

import { api, isAbort } from './api.js';
import { confirmAction } from './confirm.js';
import { h } from './dom.js';
import { errorContent } from './errors.js';

const PROVIDERS = {
  openai: 'OpenAI',
  deepseek: 'DeepSeek',
  openrouter: 'OpenRouter',
  siliconflow: 'SiliconFlow',
  ollama: 'Ollama',
  custom: '自定义服务',
};

const SECRET_KINDS = {
  private_key: '私钥',
  aws_access_key: 'AWS 访问密钥',
  github_token: 'GitHub 令牌',
  gitlab_token: 'GitLab 令牌',
  slack_token: 'Slack 令牌',
  google_api_key: 'Google API 密钥',
  stripe_key: 'Stripe 密钥',
  api_key: 'API 密钥',
  huggingface_token: 'Hugging Face 令牌',
  npm_token: 'npm 令牌',
  pypi_token: 'PyPI 令牌',
  sendgrid_key: 'SendGrid 密钥',
  secret_assignment: '疑似写入代码的密码或密钥',
  url_password: '网址中的密码',
};

export const FINGERPRINT_SHORT = 12;

export function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} 字节`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function providerName(type) {
  return PROVIDERS[type] || type || '未设置';
}

function secretKind(kind) {
  return SECRET_KINDS[kind] || '疑似密钥';
}

let counter = 0;

/**
 * Runs the whole exchange for `repoId` and the selection that `currentFiles()` gives at each
 * step. Resolves to the generated message, or null when the user stopped or nothing came.
 */
export function proposeCommitMessage(repoId, currentFiles) {
  counter += 1;
  const titleId = `ai-title-${counter}`;
  return new Promise((resolve) => {
    let result = null;
    let waiting = null; // the AbortController of the request under way
    const excluded = new Set(); // paths left out of the request
    const selection = () => currentFiles().filter((path) => !excluded.has(path));
    const body = h('div', { class: 'ai-body' });
    const foot = h('div', { class: 'dialog-foot' });
    const dialog = h('dialog', { class: 'dialog ai-dialog', 'aria-labelledby': titleId },
      h('div', { class: 'dialog-head' }, h('h2', { id: titleId }, 'AI 生成提交说明')), body, foot);

    const close = () => dialog.close();
    const button = (label, onclick, kind = '') =>
      h('button', { type: 'button', class: `btn ${kind}`.trim(), onclick }, label);

    const show = (content, buttons) => {
      body.replaceChildren(...content.filter(Boolean));
      foot.replaceChildren(...buttons);
      const primary = buttons[buttons.length - 1];
      // The safe answer has the focus when there is one, so a stray Enter sends nothing.
      (buttons.length > 1 ? buttons[0] : primary).focus();
    };

    const showFailure = (error, { changed = false } = {}) => {
      show([
        h('div', { class: 'dialog-error ai-error', role: 'alert' }, errorContent(error, 'AI 生成失败')),
        changed ? h('p', { class: 'dialog-hint' }, '所选文件或其内容在预览后发生了变化，请重新预览确认后再发送。') : null,
      ], changed ? [button('取消', close), button('重新预览', () => runPreview(), 'btn-primary')] : [button('关闭', close)]);
    };

    const runPreview = async () => {
      show([h('p', { class: 'ai-status', role: 'status' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), '正在整理要发送的改动…')], [button('取消', close)]);
      let preview;
      try {
        preview = await api.aiPreview(repoId, selection());
      } catch (error) {
        if (dialog.open) showFailure(error);
        return;
      }
      if (dialog.open) showPreview(preview);
    };

    const showPreview = (preview) => {
      const secrets = Array.isArray(preview.possible_secrets) ? preview.possible_secrets : [];
      const described = Array.isArray(preview.metadata_only_files) ? preview.metadata_only_files : [];
      const files = Array.isArray(preview.files) ? preview.files : [];
      const fingerprint = String(preview.fingerprint || '');
      const flagged = [...new Set(secrets.map((s) => s.path))].filter((path) => files.includes(path));
      // Leaving every file out would leave nothing to send.
      const canExclude = flagged.length > 0 && flagged.length < files.length;
      const leftOut = currentFiles().filter((path) => excluded.has(path));
      const secretBlock = secrets.length
        ? h('div', { class: 'ai-secrets', role: 'alert' },
          h('strong', null, `发现 ${secrets.length} 处疑似密钥，发送前请检查：`),
          h('ul', { class: 'ai-secret-list' }, secrets.map((s) =>
            h('li', null, h('span', { class: 'ai-path' }, s.path), ` 第 ${s.line} 行：${secretKind(s.kind)}`))),
          h('div', null, '这些内容会随改动一起发送给 AI 服务。如确需发送，请在下一步再次确认。'),
          canExclude ? h('div', null, '也可以把这些文件排除在本次发送之外，其余文件会重新预览。') : null)
        : null;
      const exclude = canExclude
        ? button('排除这些文件', () => {
          flagged.forEach((path) => excluded.add(path));
          runPreview();
        }, 'ai-exclude')
        : null;
      const send = button(secrets.length ? '仍要发送…' : '发送并生成', () => confirmSend(preview, secrets.length > 0),
        secrets.length ? 'btn-danger' : 'btn-primary');
      show([
        secretBlock,
        leftOut.length
          ? h('p', { class: 'ai-excluded' }, `已排除 ${leftOut.length} 个文件（不发送给 AI 服务，提交时仍保留所选）：`,
            ...leftOut.flatMap((path, i) => [i ? '、' : '', h('span', { class: 'ai-path' }, path)]))
          : null,
        h('p', { class: 'dialog-hint' }, '确认后，下列文件的改动将发送给 AI 服务生成提交说明；生成结果只填入提交信息框，不会自动提交。'),
        h('dl', { class: 'ai-facts' },
          h('dt', null, '服务'), h('dd', { class: 'ai-provider' }, `${providerName(preview.provider_type)} · ${preview.model || ''}`),
          h('dt', null, '文件'), h('dd', { class: 'ai-file-count' }, `${preview.file_count ?? files.length} 个`),
          h('dt', null, '大小'), h('dd', { class: 'ai-size' }, formatBytes(Number(preview.diff_bytes) || 0)),
          h('dt', null, '指纹'), h('dd', null, h('code', { class: 'ai-fingerprint', title: fingerprint }, fingerprint.slice(0, FINGERPRINT_SHORT)))),
        h('ul', { class: 'ai-files' }, files.map((path) => h('li', { class: 'ai-path' }, path))),
        described.length
          ? h('div', { class: 'ai-described' },
            h('div', null, '以下新文件只发送文件信息，不发送内容：'),
            h('ul', null, described.map((f) =>
              h('li', null, h('span', { class: 'ai-path' }, f.path), ` · ${f.mime_type} · ${formatBytes(Number(f.size) || 0)}`))))
          : null,
      ], [button('取消', close), exclude, send].filter(Boolean));
    };

    const confirmSend = async (preview, hasSecrets) => {
      if (hasSecrets) {
        const go = await confirmAction({
          title: '确认发送疑似密钥',
          message: '预览中发现疑似密钥。发送后它们会离开这台电脑，由 AI 服务接收。确定仍要发送吗？',
          confirmLabel: '确认发送',
          danger: true,
        });
        if (!go || !dialog.open) return;
      }
      waiting = new AbortController();
      const controller = waiting;
      show([h('p', { class: 'ai-status', role: 'status' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }),
        '正在等待 AI 生成提交说明…')], [button('取消等待', () => controller.abort())]);
      let reply;
      try {
        reply = await api.generateCommitMessage(repoId, selection(), preview.fingerprint, controller.signal);
      } catch (error) {
        if (waiting === controller) waiting = null;
        if (isAbort(error)) {
          if (dialog.open) showPreview(preview);
          return;
        }
        if (dialog.open) showFailure(error, { changed: error.status === 409 });
        return;
      }
      waiting = null;
      result = typeof reply.message === 'string' ? reply.message : null;
      close();
    };

    dialog.addEventListener('close', () => {
      if (waiting) waiting.abort();
      dialog.remove();
      resolve(result);
    });
    document.body.append(dialog);
    dialog.showModal();
    runPreview();
  });
}
