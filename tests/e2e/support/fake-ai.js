// A small AI service for the page tests: it answers the chat-completions and responses
// interfaces with a fixed text, records what it received, and can be told to answer otherwise.

import http from 'node:http';

/**
 * Starts the service on `host` (127.0.0.2 is a loopback address that still needs a key).
 * `answer(request)` may return { status, body, delayMs } to replace the normal reply.
 */
export async function startFakeAi({ host = '127.0.0.1', text = 'OK' } = {}) {
  const requests = [];
  let override = null;
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const answer = override ? override({ path: req.url, body }) : null;
      if (answer?.delayMs) await new Promise((resolve) => setTimeout(resolve, answer.delayMs));
      const reply = answer?.body ?? JSON.stringify(req.url.endsWith('/responses')
        ? { output_text: fake.text }
        : { choices: [{ message: { role: 'assistant', content: fake.text } }] });
      res.writeHead(answer?.status ?? 200, { 'Content-Type': 'application/json' });
      res.end(reply);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  const fake = {
    text,
    requests,
    baseUrl: `http://${host}:${server.address().port}/v1`,
    answerWith(fn) { override = fn; },
    stop: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
  return fake;
}
