// A stand-in AI service on 127.0.0.1 for the page tests: it answers the chat-completions and the
// responses interface with a chosen text, after a chosen delay, and keeps every request it got.

import http from 'node:http';

export async function startFakeAi() {
  const state = { text: 'OK', delayMs: 0, requests: [] };
  const server = http.createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      state.requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      const reply = request.url.endsWith('/responses')
        ? { output_text: state.text }
        : { choices: [{ index: 0, message: { role: 'assistant', content: state.text } }] };
      setTimeout(() => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(reply));
      }, state.delayMs);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    get requests() { return state.requests; },
    answer(text, { delayMs = 0 } = {}) {
      state.text = text;
      state.delayMs = delayMs;
    },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
