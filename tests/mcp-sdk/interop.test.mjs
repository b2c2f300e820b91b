// The official MCP TypeScript SDK's Streamable HTTP client against the /mcp
// endpoint of McpTestServer (path in MCP_TEST_SERVER): the whole life of a
// session, and the refusals of the endpoint as plain HTTP exchanges.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

let server;
let port;
let token;
let endpoint;

before(async () => {
  assert.ok(process.env.MCP_TEST_SERVER, 'MCP_TEST_SERVER names the test server program');
  server = spawn(process.env.MCP_TEST_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  const [first] = await once(lines, 'line');
  ({ port, token } = JSON.parse(first));
  endpoint = new URL(`http://127.0.0.1:${port}/mcp`);
});

after(async () => {
  const exited = once(server, 'exit');
  server.stdin.end();
  const [code] = await exited;
  assert.equal(code, 0);
});

/** A transport with the token whose fetches are recorded as [method, status]. */
function transport(bearer = token) {
  const exchanges = [];
  const fetchRecorded = async (url, init) => {
    const response = await fetch(url, init);
    exchanges.push([init?.method ?? 'GET', response.status]);
    return response;
  };
  const t = new StreamableHTTPClientTransport(endpoint, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
    fetch: fetchRecorded,
  });
  return { transport: t, exchanges };
}

/** One raw HTTP exchange with the endpoint. */
function exchange({ method = 'POST', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, path: '/mcp', method, headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: text }));
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

/** Waits (bounded) until `condition` holds. */
async function eventually(condition, what) {
  const until = Date.now() + 30000;
  while (!condition()) {
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

async function rejectsWithCode(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, `an McpError, not ${error}`);
    assert.equal(error.code, code);
    return true;
  });
}

test('a session: initialize, prompts, resources, ping, end', async () => {
  const { transport: t, exchanges } = transport();
  const client = new Client({ name: 'trovix-interop', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error);

  await client.connect(t);
  assert.equal(t.protocolVersion, '2025-06-18');
  assert.match(t.sessionId, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
  assert.deepEqual(client.getServerVersion(), { name: 'Trovix', version: '2.4.1' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {}, prompts: {}, resources: {} });
  assert.match(client.getInstructions(), /^This server runs on .+\.local and indexes/);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(
    prompts.map((p) => p.name),
    ['search_my_documents', 'summarise_invoices', 'whats_new', 'inbox_triage', 'find_attachment',
      'extract_document_fields', 'folder_overview', 'prepare_reply'],
  );
  assert.deepEqual(prompts[0].arguments, [
    { name: 'query', description: 'What to look for', required: true },
    { name: 'scope', description: 'Restrict to documents, mail or both', required: false },
  ]);
  const rendered = await client.getPrompt({ name: 'search_my_documents', arguments: { query: 'Miete 2026' } });
  assert.equal(rendered.messages.length, 1);
  assert.equal(rendered.messages[0].role, 'user');
  assert.match(rendered.messages[0].content.text, /^Search my indexed content for: Miete 2026\nScope: documents and mail\.\n/);
  await rejectsWithCode(client.getPrompt({ name: 'search_my_documents', arguments: {} }), -32602);

  const { resources } = await client.listResources();
  assert.deepEqual(resources, [{
    uri: 'trx://document/4242',
    name: 'Rechnung-2026-017.pdf',
    title: 'Rechnung-2026-017.pdf',
    mimeType: 'text/plain',
    description: 'Scanned 2026-02-03T08:15:00Z — /Scans/Rechnung-2026-017.pdf',
  }]);
  const read = await client.readResource({ uri: resources[0].uri });
  // (The SDK's schema of resource contents keeps no "name", so it drops ours.)
  assert.deepEqual(read.contents, [{
    uri: 'trx://document/4242',
    mimeType: 'text/plain',
    text: '— Rechnung-2026-017.pdf, page 1 —\nRechnung Nr. 2026-017\n\n— Rechnung-2026-017.pdf, page 2 —\nGesamtbetrag 119,00 EUR',
  }]);
  await rejectsWithCode(client.readResource({ uri: 'trx://document/1' }), -32002);
  assert.deepEqual((await client.listResourceTemplates()).resourceTemplates, []);
  assert.deepEqual((await client.listTools()).tools, []);
  assert.deepEqual(await client.ping(), {});

  // After the initialized notification the client asks for a stream of server
  // messages; the endpoint has none and says so, which the client accepts.
  await eventually(() => exchanges.some(([method]) => method === 'GET'), 'the stream request');
  assert.deepEqual(exchanges.filter(([method]) => method === 'GET'), [['GET', 405]]);

  const session = t.sessionId;
  await t.terminateSession();
  assert.equal(t.sessionId, undefined);
  assert.deepEqual(exchanges.at(-1), ['DELETE', 200]);
  await client.close();
  assert.deepEqual(errors, []);

  const afterEnd = await exchange({
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Mcp-Session-Id': session },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'prompts/list' }),
  });
  assert.equal(afterEnd.status, 404);
});

test('a client with a wrong token cannot connect', async () => {
  const { transport: t } = transport('not-the-token');
  const client = new Client({ name: 'trovix-interop', version: '1.0.0' });
  await assert.rejects(client.connect(t), (error) => {
    assert.equal(error.code, 401);
    return true;
  });
});

test('the endpoint refuses what it must', async () => {
  const json = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
  const bearer = { Authorization: `Bearer ${token}` };
  const ping = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });
  const cases = [
    {
      name: 'bad token',
      request: { headers: { ...json, Authorization: 'Bearer wrong' }, body: ping },
      status: 401,
      body: { error: 'Missing or invalid Bearer token' },
    },
    {
      name: 'bad origin',
      request: { headers: { ...json, ...bearer, Origin: 'https://evil.example' }, body: ping },
      status: 403,
      body: { error: { code: 'forbidden', message: 'Request rejected: cross-origin request.' } },
    },
    {
      name: 'bad Accept',
      request: { headers: { ...json, ...bearer, Accept: 'text/event-stream' }, body: ping },
      status: 406,
      body: { error: { code: 'bad_request', message: 'MCP responds with application/json.' } },
    },
    {
      name: 'batch',
      request: { headers: { ...json, ...bearer }, body: `[${ping}]` },
      status: 200,
      body: { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'JSON-RPC batching is not supported' } },
    },
    {
      name: 'unknown session',
      request: {
        headers: { ...json, ...bearer, 'Mcp-Session-Id': '00000000-0000-4000-8000-000000000000' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
      },
      status: 404,
      body: { error: 'Session not found or expired' },
    },
    {
      name: 'unsupported protocol version',
      request: { headers: { ...json, ...bearer, 'MCP-Protocol-Version': '2024-11-05' }, body: ping },
      status: 400,
      body: {
        jsonrpc: '2.0',
        id: null,
        error: {
          code: -32022,
          message: 'Unsupported protocol version: 2024-11-05',
          data: { supported: ['2025-06-18', '2025-03-26'] },
        },
      },
    },
  ];
  for (const c of cases) {
    const response = await exchange(c.request);
    assert.equal(response.status, c.status, c.name);
    assert.deepEqual(JSON.parse(response.body), c.body, c.name);
  }
});
