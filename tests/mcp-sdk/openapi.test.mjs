// The API's own description against its answers: every operation that
// /api/v1/openapi.yaml lists is asked of the trovix program itself
// (McpAppServer: offscreen, fresh HOME, a search folder and a Mail folder),
// and each answer must have a status the operation lists, a content type
// listed for that status, and a JSON body that fits the schema given for it.
// The JSON bodies the test sends as valid requests must fit the request
// schema too. An operation the document lists and no request asked fails the
// run, so the routes and their description cannot drift apart. Every
// operation that takes a body is also asked while the bodies in flight fill
// their budget, and every operation while the connections fill their limit,
// so each must list those 503s with their Retry-After.
//
// The schemas are checked with Ajv (from the SDK's packages in
// package-lock.json); the document is OpenAPI 3.0, whose schema objects are
// JSON Schema with "nullable", which Ajv knows.
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { eventually, startServer } from './testServer.mjs';

let server;
let description;
const asked = new Set(); // "METHOD /path/{template}" of every operation asked
const ajv = new Ajv({ strict: false, allErrors: true });
addFormats(ajv);
const compiled = new Map();

before(async () => {
  server = await startServer(['--file-transfer'], process.env.MCP_APP_SERVER);
  const served = await fetch(`http://127.0.0.1:${server.port}/api/v1/openapi.yaml`);
  assert.equal(served.status, 200);
  description = JSON.parse(await served.text()); // the YAML is written in its JSON form
  ajv.addSchema({ $id: 'trovix-api', components: description.components });
});

after(async () => {
  await server.stop();
});

/** `schema` with its references into the document's components made absolute. */
function anchored(schema) {
  if (Array.isArray(schema)) return schema.map(anchored);
  if (schema === null || typeof schema !== 'object') return schema;
  const copy = {};
  for (const [key, value] of Object.entries(schema))
    copy[key] = key === '$ref' && typeof value === 'string' && value.startsWith('#/') ? `trovix-api${value}` : anchored(value);
  return copy;
}

function validator(key, schema) {
  if (!compiled.has(key)) compiled.set(key, ajv.compile(anchored(schema)));
  return compiled.get(key);
}

function assertFits(key, schema, value, what) {
  const validate = validator(key, schema);
  assert.ok(validate(value), `${what} does not fit its schema: ${ajv.errorsText(validate.errors)}\n${JSON.stringify(value).slice(0, 2000)}`);
}

/** The media type of a Content-Type header, lower case, without parameters. */
const mediaType = (header) => (header ?? '').split(';')[0].trim().toLowerCase();

/** True when `type` is `listed` or falls under a listed range ("*\/*", "image/*"). */
function listedType(type, listed) {
  return listed.some((entry) => entry === type || entry === '*/*' ||
    (entry.endsWith('/*') && type.startsWith(entry.slice(0, -1))));
}

/**
 * Asks `method template` (path parameters from `params`) and checks the
 * answer against the description; resolves with {status, body, json}.
 * `body` is JSON (an object) or raw bytes (a string or Buffer, sent as
 * application/octet-stream); `invalid` marks a request that is meant to be
 * refused, whose body is not checked against the request schema.
 */
async function ask(method, template, { params = {}, query = {}, body, headers = {}, invalid = false } = {}) {
  const operation = description.paths[template]?.[method.toLowerCase()];
  assert.ok(operation, `the document lists ${method} ${template}`);
  asked.add(`${method} ${template}`);

  let path = template;
  for (const [name, value] of Object.entries(params)) path = path.replace(`{${name}}`, encodeURIComponent(value));
  const search = new URLSearchParams(query).toString();
  const init = { method, headers: { Authorization: `Bearer ${server.token}`, ...headers } };
  if (body !== undefined) {
    const raw = typeof body === 'string' || Buffer.isBuffer(body);
    init.body = raw ? body : JSON.stringify(body);
    init.headers['Content-Type'] ??= raw ? 'application/octet-stream' : 'application/json';
    const requestSchema = operation.requestBody?.content?.[mediaType(init.headers['Content-Type'])]?.schema;
    assert.ok(operation.requestBody, `${method} ${template} takes a body`);
    if (!raw && !invalid && requestSchema)
      assertFits(`${method} ${template} request`, requestSchema, body, `the request of ${method} ${template}`);
  }
  const response = await fetch(`http://127.0.0.1:${server.port}${path}${search ? `?${search}` : ''}`, init);
  const bytes = Buffer.from(await response.arrayBuffer());
  const what = `${method} ${path} → ${response.status}`;

  const documented = operation.responses[String(response.status)] ?? operation.responses.default;
  assert.ok(documented, `${what} is not a status the document lists (${Object.keys(operation.responses)}): ${bytes.toString().slice(0, 500)}`);
  const content = documented.content ?? {};
  const listed = Object.keys(content);
  if (listed.length === 0) {
    assert.equal(bytes.length, 0, `${what} has a body the document doesn't describe: ${bytes.toString().slice(0, 300)}`);
    return { status: response.status, body: bytes, headers: response.headers };
  }
  const type = mediaType(response.headers.get('content-type'));
  assert.ok(listedType(type, listed), `${what} answers ${type}, the document lists ${listed}`);
  let json;
  if (type === 'application/json') {
    json = JSON.parse(bytes.toString());
    const schema = content[type]?.schema ?? content['*/*']?.schema;
    if (schema) assertFits(`${method} ${template} ${response.status} ${type}`, schema, json, what);
  }
  return { status: response.status, body: bytes, json, headers: response.headers };
}

/** The answer must have `status`, else the test can't go on. */
async function expect(status, method, template, options) {
  const answer = await ask(method, template, options);
  assert.equal(answer.status, status, `${method} ${template}: ${answer.body.toString().slice(0, 500)}`);
  return answer;
}

let folderId;
let pdfId;
let textId;
let mailId;

test('the documents and folders of the search folder', async () => {
  const hits = await eventually(() => ask('POST', '/api/v1/search', { body: { query: 'Kaffeemaschine' } }),
    (r) => r.status === 200 && r.json.results.length === 2, 'both documents indexed');
  pdfId = hits.json.results.find((hit) => hit.file_name.endsWith('.pdf')).id;
  textId = hits.json.results.find((hit) => hit.file_name.endsWith('.txt')).id;
  await expect(400, 'POST', '/api/v1/search', { body: { query: 7 }, invalid: true });

  const folders = await expect(200, 'GET', '/api/v1/folders');
  folderId = folders.json.folders.find((folder) => folder.path === server.folder).id;
  await expect(403, 'POST', '/api/v1/folders', { body: { path: '/nicht/gewaehlt' } });
  await expect(201, 'POST', '/api/v1/folders', { body: { path: server.folder } }); // registered already: selected
  await expect(200, 'GET', '/api/v1/folders/{id}/contents', { params: { id: folderId }, query: { limit: 10 } });
  await expect(200, 'GET', '/api/v1/folders/{id}/stats', { params: { id: folderId } });
  await expect(404, 'GET', '/api/v1/folders/{id}/stats', { params: { id: '1' } });

  await expect(200, 'GET', '/api/v1/documents/by-path', { query: { path: `${server.folder}/Notiz.txt` } });
  await expect(400, 'GET', '/api/v1/documents/by-path');
  await expect(200, 'GET', '/api/v1/documents/{id}', { params: { id: pdfId } });
  await expect(400, 'GET', '/api/v1/documents/{id}', { params: { id: 'x' } });
  await expect(200, 'GET', '/api/v1/documents/{id}/text', { params: { id: pdfId } });
  await expect(404, 'GET', '/api/v1/documents/{id}/text', { params: { id: '7' } });
  await expect(200, 'GET', '/api/v1/documents/{id}/thumbnail', { params: { id: pdfId } });
  await expect(200, 'GET', '/api/v1/documents/{id}/ocr-rects', { params: { id: pdfId }, query: { page: 0 } });
  await expect(200, 'GET', '/api/v1/processing/progress');
  await expect(200, 'GET', '/api/v1/processing/stats');
  await expect(200, 'GET', '/api/v1/folders/{id}/processing', { params: { id: folderId } });
  await expect(202, 'POST', '/api/v1/folders/{id}/rescan', { params: { id: folderId } });
  await ask('POST', '/api/v1/documents/{id}/reprocess', { params: { id: textId }, body: { force: true } });
  for (const format of ['json', 'text', 'csv'])
    await expect(200, 'POST', '/api/v1/export', { body: { document_ids: [pdfId, textId], format } });
});

test('a file name that is not UTF-8 is given out in the form the description names, and taken back', async () => {
  // "n\xE4me-\xFF.txt", in Latin-1 as an older system wrote it (no blank: the
  // query of ask() writes one as "+", which the API takes as it stands).
  const name = Buffer.concat([Buffer.from(`${server.folder}/n`), Buffer.from([0xe4]), Buffer.from('me-'),
    Buffer.from([0xff]), Buffer.from('.txt')]);
  writeFileSync(name, 'Leuchtturmwaerter Dienstplan\n');
  const hits = await eventually(() => ask('POST', '/api/v1/search', { body: { query: 'Leuchtturmwaerter' } }),
    (r) => r.status === 200 && r.json.results.length === 1, 'the file indexed');
  const [hit] = hits.json.results;
  assert.equal(hit.file_path, `${server.folder}/n\uFFFDE4me-\uFFFDFF.txt`);
  assert.equal(hit.file_name, 'n\uFFFDE4me-\uFFFDFF.txt');
  const found = await expect(200, 'GET', '/api/v1/documents/by-path', { query: { path: hit.file_path } });
  assert.equal(found.json.id, hit.id);
  assert.equal(found.json.file_path, hit.file_path);
});

test('file transfer: uploads and downloads', async () => {
  const upload = { query: { folder_id: folderId, filename: 'neu.txt' }, body: 'Neue Notiz' };
  await expect(201, 'POST', '/api/v1/documents/upload', upload);
  await expect(400, 'POST', '/api/v1/documents/upload', { ...upload, query: { folder_id: folderId } });
  await expect(400, 'POST', '/api/v1/documents/upload', { ...upload, query: { folder_id: folderId, filename: 'a.bin' } });
  await expect(404, 'POST', '/api/v1/documents/upload', { ...upload, query: { folder_id: '1', filename: 'a.txt' } });
  for (const id of [textId, pdfId]) await expect(200, 'GET', '/api/v1/documents/{id}/file', { params: { id } });
  await expect(404, 'GET', '/api/v1/documents/{id}/file', { params: { id: '7' } });
  await expect(200, 'GET', '/api/v1/settings/server');
});

test('settings, status and diagnostics', async () => {
  await expect(200, 'GET', '/api/v1/settings');
  for (const section of ['search', 'processing', 'appearance', 'sharing']) {
    const current = await expect(200, 'GET', `/api/v1/settings/${section}`);
    const patch = section === 'processing' ? { low_res_images: current.json.low_res_images } : {};
    await expect(200, 'PATCH', `/api/v1/settings/${section}`, { body: patch });
    await expect(400, 'PATCH', `/api/v1/settings/${section}`, { body: { apiServerPortKey: 1 }, invalid: true });
  }
  await expect(403, 'PATCH', '/api/v1/settings/processing', { body: { use_cloud_service: true } });
  await expect(200, 'GET', '/api/v1/settings/file-types');
  await expect(200, 'GET', '/api/v1/status');
  await ask('GET', '/api/v1/updates/check'); // the update service is out of reach: 500
  await expect(200, 'GET', '/api/v1/diagnostics', { query: { events: 5 } });
  await expect(200, 'GET', '/api/v1/diagnostics/events', { query: { limit: 5 } });
  await expect(200, 'GET', '/api/v1/health', { headers: { Authorization: '' } });
  await expect(200, 'GET', '/api/v1/info');
  await expect(401, 'GET', '/api/v1/info', { headers: { Authorization: 'Bearer wrong' } });
  await expect(200, 'GET', '/api/v1/openapi.yaml');
  await expect(200, 'GET', '/api/v1/docs');
  await expect(200, 'GET', '/api/v1/cloud/status');
  await expect(200, 'GET', '/api/v1/cloud/items');
  await expect(403, 'POST', '/api/v1/cloud/sync', { body: { enabled: true, accept_conditions: true } });
  await expect(200, 'GET', '/api/v1/mobile/status');
  await expect(200, 'GET', '/api/v1/mobile/devices');
  await expect(404, 'POST', '/api/v1/mobile/sync', { body: { folder_path: '/nicht/geteilt' } });
  await expect(400, 'POST', '/api/v1/mobile/confirm-pairing', { body: {}, invalid: true });
});

test('the mail routes over the generated Mail folder', async () => {
  await expect(400, 'POST', '/api/v1/mail/setup', { body: { mail_root: '/' } });
  await expect(200, 'POST', '/api/v1/mail/setup', { body: { mail_root: server.mail } });
  const recent = await eventually(() => ask('GET', '/api/v1/mail/recent', { query: { limit: 50 } }),
    (r) => r.status === 200 && r.json.items.length > 0, 'the mails indexed');
  mailId = recent.json.items.find((item) => item.external_id.includes('@')).external_id;
  await expect(200, 'GET', '/api/v1/mail/status');
  await expect(200, 'GET', '/api/v1/mail/list', { query: { limit: 5 } });
  await expect(200, 'GET', '/api/v1/mail/inbox', { query: { limit: 5 } });
  await expect(200, 'GET', '/api/v1/mail/search', { query: { q: 'Rechnung', limit: 5 } });
  await expect(400, 'GET', '/api/v1/mail/search');
  await expect(200, 'GET', '/api/v1/mail/mailboxes');
  await expect(200, 'GET', '/api/v1/mail/schema');
  await expect(200, 'GET', '/api/v1/mail/peek', { query: { rowid: 1 } });
  await expect(400, 'GET', '/api/v1/mail/peek');
  await expect(200, 'GET', '/api/v1/mail/tree');
  await expect(400, 'GET', '/api/v1/mail/tree', { query: { subpath: '../..' } });
  await expect(400, 'GET', '/api/v1/mail/tree', { query: { subpath: '\0' } });
  await expect(404, 'GET', '/api/v1/mail/tree', { query: { subpath: 'fehlt' } });
  await expect(200, 'GET', '/api/v1/mail/find-emlx', { query: { rowid: 1 } });
  await expect(200, 'GET', '/api/v1/mail/debug-extract', { query: { rowid: 1 } });
  await expect(200, 'GET', '/api/v1/mail/debug-enumerate', { query: { limit: 3 } });
  await expect(200, 'GET', '/api/v1/mail/find-rowid', { query: { subject_like: 'e' } });
  await expect(200, 'GET', '/api/v1/mail/detail', { query: { external_id: mailId } });
  await expect(200, 'GET', '/api/v1/mail/body', { query: { external_id: mailId, include_links: 'true' } });
  await expect(404, 'GET', '/api/v1/mail/body', { query: { external_id: '<nirgends@example.de>' } });
  await expect(200, 'GET', '/api/v1/mail/metadata', { query: { external_id: mailId } });
  await expect(200, 'GET', '/api/v1/mail/attachments', { query: { message_id: mailId } });
  await expect(200, 'GET', '/api/v1/mail/index-status');
  await expect(200, 'GET', '/api/v1/mail/incomplete', { query: { limit: 5 } });
  await expect(200, 'POST', '/api/v1/mail/retry-incomplete');
  await expect(200, 'POST', '/api/v1/mail/cleanup-stale');
  await expect(200, 'GET', '/api/v1/mail/cloud-jobs');
  await expect(200, 'POST', '/api/v1/mail/cloud-jobs/retry');
  await expect(200, 'POST', '/api/v1/mail/cloud-jobs/cancel');
  await expect(200, 'POST', '/api/v1/mail/cloud-jobs/tick');

  const upload = await expect(201, 'POST', '/api/v1/mail/attachments', { query: { filename: 'a.pdf' }, body: '%PDF-1.4 Anhang\n' });
  await expect(400, 'POST', '/api/v1/mail/attachments', { body: 'x' });
  await expect(201, 'POST', '/api/v1/mail/draft', {
    body: { to: ['anna@example.de'], subject: 'Angebot', body: 'Anbei.', attachments: [{ attachment_id: upload.json.attachment_id }] },
  });
  await expect(400, 'POST', '/api/v1/mail/draft', { body: {} });

  await expect(200, 'POST', '/api/v1/mail/reindex');
  await expect(200, 'POST', '/api/v1/mail/clear-index');
  await expect(200, 'POST', '/api/v1/mail/disable');
});

test('the window, its panels and its debug probes', async () => {
  await expect(200, 'GET', '/api/v1/ui/state');
  await expect(200, 'POST', '/api/v1/ui/search', { body: { query: 'Kaffeemaschine' } });
  await expect(200, 'GET', '/api/v1/ui/search-state');
  await expect(200, 'GET', '/api/v1/ui/list-items');
  await expect(200, 'POST', '/api/v1/ui/select', { body: { document_id: pdfId } });
  await expect(200, 'POST', '/api/v1/ui/navigate', { body: { direction: 'first' } });
  await expect(400, 'POST', '/api/v1/ui/navigate', { body: { direction: 'sideways' }, invalid: true });
  await expect(200, 'POST', '/api/v1/ui/focus');
  await ask('POST', '/api/v1/ui/show', { body: { document_id: pdfId } });
  await expect(200, 'GET', '/api/v1/ui/zoom');
  await ask('PATCH', '/api/v1/ui/zoom', { body: { zoom_level: 1.5 } });
  await expect(200, 'GET', '/api/v1/ui/page');
  await ask('POST', '/api/v1/ui/page', { body: { action: 'next' } });
  await expect(200, 'GET', '/api/v1/ui/transcript');
  await ask('PATCH', '/api/v1/ui/transcript', { body: { visibility: 'visible' } });
  await expect(200, 'GET', '/api/v1/ui/sort');
  await ask('PATCH', '/api/v1/ui/sort', { body: { sort_order: 'a2z' } });
  await expect(200, 'GET', '/api/v1/ui/filters');
  await ask('PATCH', '/api/v1/ui/filters', { body: { reset: true } });
  await ask('POST', '/api/v1/ui/open-in-finder', { body: { document_id: pdfId } });
  await ask('POST', '/api/v1/ui/open-external', { body: { document_id: pdfId } });
  await expect(200, 'GET', '/api/v1/ui/screenshot');
  await expect(200, 'GET', '/api/v1/ui/popups');
  await expect(200, 'POST', '/api/v1/ui/popups/dismiss');
  await expect(200, 'GET', '/api/v1/ui/debug/margins');
  await expect(200, 'GET', '/api/v1/alerts');
  await expect(200, 'POST', '/api/v1/alerts/dismiss', { body: { all: true } });
  await expect(200, 'GET', '/api/v1/debug/view-hierarchy');
  await ask('POST', '/api/v1/debug/watch-right-click');
  await ask('GET', '/api/v1/debug/watch-right-click');
  await ask('POST', '/api/v1/debug/right-click-test');
  await expect(200, 'GET', '/api/v1/scans/recent');
  await expect(200, 'GET', '/api/v1/scans/recent/unread-count');
  await expect(400, 'POST', '/api/v1/scans/recent/{id}/read', { params: { id: 'nicht-da' } });
});

test('the MCP endpoint', async () => {
  const headers = { Accept: 'application/json, text/event-stream' };
  await expect(200, 'POST', '/mcp', {
    headers,
    body: { jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'description-test', version: '1' } } },
  });
  // Without a session: no event stream is opened, nothing is ended.
  await ask('GET', '/mcp', { headers });
  await ask('DELETE', '/mcp', { headers });
  await expect(401, 'POST', '/mcp', { headers: { ...headers, Authorization: '' }, body: { jsonrpc: '2.0', id: 2, method: 'ping' } });
});

/**
 * `count` connections that each announce an authorised body of `bytes` to
 * `target` and wait for the interim answer that asks for it, so their room
 * in the budget of bodies in flight is held; resolves with a function that
 * closes them.
 */
async function holdBodies(count, target, bytes) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect(server.port, '127.0.0.1');
    sockets.push(socket);
    await new Promise((resolve, reject) => {
      let received = '';
      socket.on('error', reject);
      socket.on('close', () => reject(new Error(`closed: ${received}`)));
      socket.on('data', (chunk) => {
        received += chunk;
        if (received.startsWith('HTTP/1.1 100 Continue\r\n\r\n')) resolve();
        else if (received.includes('\r\n\r\n')) reject(new Error(`no room held for ${target(i)}: ${received}`));
      });
      socket.write(`POST ${target(i)} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nAuthorization: Bearer ${server.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${bytes}\r\nExpect: 100-continue\r\n\r\n`);
    });
  }
  return () => sockets.forEach((socket) => socket.destroy());
}

test('every operation that takes a body answers 503 while the bodies in flight fill their budget', async () => {
  const takingBodies = [];
  for (const [path, operations] of Object.entries(description.paths))
    for (const [method, operation] of Object.entries(operations))
      if (operation.requestBody) takingBodies.push([method.toUpperCase(), path]);
  const streamed = (path) => path === '/api/v1/documents/upload' || path === '/api/v1/mail/attachments';
  const params = { id: textId };
  const query = (path) => (path === '/api/v1/documents/upload' ? { folder_id: folderId, filename: 'voll.txt' } :
    path === '/api/v1/mail/attachments' ? { filename: 'voll.pdf' } : {});
  const busyIn = async (inFiles) => {
    for (const [method, path] of takingBodies.filter(([, path]) => streamed(path) === inFiles)) {
      const busy = await expect(503, method, path, { params, query: query(path), body: {}, invalid: true,
        headers: { Accept: 'application/json, text/event-stream' } });
      assert.equal(busy.json.error.code, 'service_unavailable');
    }
  };
  // Sixteen searches of 16 MiB fill the 256 MiB of bodies in memory ...
  let release = await holdBodies(16, () => '/api/v1/search', 16 * 1024 * 1024);
  await busyIn(false);
  release();
  // ... and twenty uploads of 100 MiB the 2000 MiB in files.
  release = await holdBodies(20, (i) => `/api/v1/documents/upload?folder_id=${folderId}&filename=gross-${i}.txt`,
    100 * 1024 * 1024);
  await busyIn(true);
  release();
  await eventually(() => ask('POST', '/api/v1/search', { body: { query: 'Kaffeemaschine' } }),
    (r) => r.status === 200, 'the room given back');
});

/**
 * Connections past their head (each announces a body of two bytes to
 * POST /api/v1/search and waits for the interim answer), which the server
 * never closes to make room, until one more is answered 503: the server
 * holds as many connections as it takes. Resolves with a function that
 * closes them.
 */
async function holdConnections() {
  const sockets = [];
  for (let i = 0; i < 1000; i++) {
    const socket = net.connect(server.port, '127.0.0.1');
    sockets.push(socket);
    const refused = await new Promise((resolve, reject) => {
      let received = '';
      socket.on('error', reject);
      socket.on('close', () => resolve(received.startsWith('HTTP/1.1 503 ')));
      socket.on('data', (chunk) => {
        received += chunk;
        if (received.startsWith('HTTP/1.1 100 Continue\r\n\r\n')) resolve(false);
        else if (received.includes('\r\n\r\n')) resolve(received.startsWith('HTTP/1.1 503 '));
      });
      socket.write(`POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nAuthorization: Bearer ${server.token}\r\n` +
        'Content-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n');
    });
    if (refused) return () => sockets.forEach((socket) => socket.destroy());
  }
  assert.fail('no connection was refused');
}

test('every operation answers 503 with Retry-After while the connections fill their limit', async () => {
  const release = await holdConnections();
  try {
    for (const [path, operations] of Object.entries(description.paths))
      for (const [method, operation] of Object.entries(operations)) {
        const busy = await expect(503, method.toUpperCase(), path, {
          params: { id: textId }, body: operation.requestBody ? {} : undefined, invalid: true,
          headers: { Accept: 'application/json, text/event-stream' },
        });
        assert.equal(busy.json.error.code, 'service_unavailable');
        assert.equal(busy.headers.get('retry-after'), '1', `${method} ${path}`);
      }
  } finally {
    release();
  }
  await eventually(() => ask('GET', '/api/v1/folders'), (r) => r.status === 200, 'the connections given back');
});

test('removing documents and the folder comes last', async () => {
  await expect(200, 'POST', '/api/v1/documents/bulk/delete', { body: { document_ids: ['7'] } });
  await expect(400, 'POST', '/api/v1/documents/bulk/delete', { body: {}, invalid: true });
  await expect(200, 'DELETE', '/api/v1/documents/{id}', { params: { id: textId } });
  await expect(404, 'DELETE', '/api/v1/documents/{id}', { params: { id: '7' } });
  await expect(200, 'DELETE', '/api/v1/folders/{id}', { params: { id: folderId } });
  await expect(404, 'DELETE', '/api/v1/folders/{id}', { params: { id: folderId } });
});

test('every operation the document lists was asked', () => {
  const listed = [];
  for (const [path, operations] of Object.entries(description.paths))
    for (const method of Object.keys(operations)) listed.push(`${method.toUpperCase()} ${path}`);
  assert.deepEqual(listed.filter((operation) => !asked.has(operation)), []);
});
