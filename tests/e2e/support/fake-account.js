// A small account service for the page tests, over plain HTTP on 127.0.0.1 (the program allows
// that for loopback addresses only). It speaks the six calls the program makes: it hands out an
// authorization address, redeems a code against the PKCE challenge it was given, answers who is
// signed in for a token it issued, forgets a token at sign-out, and keeps one stored value per
// key. Every request is recorded; `failWith` makes a call answer otherwise.

import crypto from 'node:crypto';
import http from 'node:http';

const WEBSITE = 'https://www.corvane.example/desktop-authorize.html';

const base64url = (bytes) => Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const challengeOf = (verifier) => base64url(crypto.createHash('sha256').update(verifier, 'ascii').digest());

function envelope(data) {
  return { status: 200, body: { ok: true, data } };
}

function refusal(status, message, code) {
  return { status, body: { ok: false, error: { message, code } } };
}

/**
 * A manifest as a device uploads it. `records` maps a repository key on "git.example.com" to its
 * stage and description; name and address follow from the key, as an SSH remote gives them.
 */
export function deviceManifest({ device_id, device_name, platform = 'linux' }, syncedAt, records) {
  return {
    schema_version: 1,
    device_id,
    device_name,
    platform,
    synced_at: syncedAt,
    repositories: Object.entries(records).sort(([a], [b]) => (a < b ? -1 : 1)).map(([key, [stage, description]]) => ({
      repository_key: key,
      name: key.split('/').at(-1),
      remote_url: `ssh://${key}`,
      description,
      stage,
    })),
  };
}

export async function startFakeAccount({ user = { name: '林晓', email: 'lin@corvane.example' } } = {}) {
  const requests = [];
  const signIns = new Map();  // state → the sign-in request's body
  const codes = new Map();    // code → the sign-in it completes
  const tokens = new Set();
  const stored = new Map();   // key → stored value, as the program sent it (or as a test put it)
  const failures = [];        // { method, path, status, body, once }
  let sessionsExpired = false;

  function bearer(headers) {
    const match = /^Bearer (.+)$/.exec(headers.authorization || '');
    return match && tokens.has(match[1]) && !sessionsExpired ? match[1] : null;
  }

  function answer(method, url, headers, body) {
    const { pathname, searchParams } = new URL(url, 'http://fake');
    const failure = failures.find((f) => f.method === method && f.path === pathname);
    if (failure) {
      if (failure.once) failures.splice(failures.indexOf(failure), 1);
      return { status: failure.status, body: failure.body };
    }
    const route = `${method} ${pathname}`;
    if (route === 'POST /api/desktop-auth/request') {
      if (body?.client_id !== 'tessary' || !body.redirect_uri || !body.code_challenge || !body.state) {
        return refusal(400, '登录申请缺少必要参数', 'INVALID_REQUEST');
      }
      signIns.set(body.state, body);
      return envelope({ authorization_url: `${WEBSITE}?state=${encodeURIComponent(body.state)}` });
    }
    if (route === 'POST /api/desktop-auth/token') {
      const signIn = codes.get(body?.code);
      codes.delete(body?.code);
      if (!signIn || body.client_id !== 'tessary' || body.redirect_uri !== signIn.redirect_uri
          || challengeOf(String(body.code_verifier)) !== signIn.code_challenge) {
        return refusal(400, '授权码无效或已过期', 'INVALID_GRANT');
      }
      const token = `tok-${crypto.randomBytes(12).toString('hex')}`;
      tokens.add(token);
      return envelope({ access_token: token, token_type: 'Bearer' });
    }
    if (route === 'GET /api/auth/me') {
      if (!bearer(headers)) return refusal(401, '登录已过期，请重新登录', 'UNAUTHORIZED');
      return envelope({ user });
    }
    if (route === 'POST /api/native/auth/logout') {
      const token = bearer(headers);
      if (!token) return refusal(401, '登录已过期，请重新登录', 'UNAUTHORIZED');
      tokens.delete(token);
      return envelope({});
    }
    if (route === 'GET /api/cloud-data') {
      if (!bearer(headers)) return refusal(401, '登录已过期，请重新登录', 'UNAUTHORIZED');
      if (searchParams.get('product') !== 'tessary') return refusal(400, '未知产品', 'INVALID_PRODUCT');
      return envelope({ items: [...stored].map(([key, value]) => ({ key, data_value: value })) });
    }
    if (route === 'POST /api/cloud-data') {
      if (!bearer(headers)) return refusal(401, '登录已过期，请重新登录', 'UNAUTHORIZED');
      if (body?.product !== 'tessary' || typeof body.key !== 'string' || typeof body.value !== 'object') {
        return refusal(400, '云端资料格式不正确', 'INVALID_REQUEST');
      }
      stored.set(body.key, body.value);
      return envelope({});
    }
    return refusal(404, '接口不存在', 'NOT_FOUND');
  }

  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { raw += chunk; });
    req.on('end', () => {
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = undefined;  // recorded as sent; answered as a bad request by the routes
      }
      requests.push({ method: req.method, path: req.url, headers: req.headers, body, raw });
      const reply = answer(req.method, req.url, req.headers, body);
      res.writeHead(reply.status, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });

  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    requests,
    stored,
    /** The requests received for one call, e.g. calls('POST', '/api/cloud-data'). */
    calls(method, path) {
      return requests.filter((r) => r.method === method && r.path.split('?')[0] === path);
    },
    /**
     * What the browser does once the user agreed: the address it is sent back to, carrying the
     * state of the latest sign-in request (or the one given) and a fresh code for it.
     */
    approve(state = [...signIns.keys()].at(-1)) {
      const signIn = signIns.get(state);
      if (!signIn) throw new Error(`no sign-in request with state ${state}`);
      const code = `code-${crypto.randomBytes(8).toString('hex')}`;
      codes.set(code, signIn);
      const url = new URL(signIn.redirect_uri);
      url.searchParams.set('state', state);
      url.searchParams.set('code', code);
      return url.href;
    },
    /** A value another device uploaded earlier. */
    put(key, value) {
      stored.set(key, value);
    },
    /** Makes `method path` answer `status` with `body` (an envelope object or raw text). */
    failWith(method, path, status, body, { once = true } = {}) {
      failures.push({ method, path, status, body, once });
    },
    /** Every token issued so far is refused from now on, as after the session ran out. */
    expireSessions() {
      sessionsExpired = true;
    },
    renewSessions() {
      sessionsExpired = false;
    },
    tokens,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
