// The official MCP TypeScript SDK's Streamable HTTP client calling the tools
// of McpTestServer --tools, which runs them over the real engine. The SDK
// checks every structured result against the tool's output schema.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { connectClient, eventually, startServer, textOf } from './testServer.mjs';

let server;
let client;

before(async () => {
  server = await startServer(['--tools']);
  client = await connectClient(server, 'trovix-tools');
});

after(async () => {
  await client.close();
  await server.stop();
});

const call = (name, args = {}) => client.callTool({ name, arguments: args });

test('the whole catalogue is listed in its order', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 90);
  assert.deepEqual(tools.slice(0, 6).map((t) => t.name), [
    'search_documents', 'get_document_text', 'get_document_metadata', 'get_document_by_path', 'upload_document',
    'get_document_file']);
  assert.deepEqual(tools.slice(16, 19).map((t) => t.name), ['ui_select_document', 'ui_screenshot', 'show_in_app']);
  assert.equal(tools.filter((t) => t.outputSchema).length, 18);
  assert.deepEqual(tools.filter((t) => t.annotations.destructiveHint).map((t) => t.name),
    ['delete_folder', 'delete_document', 'bulk_delete_documents', 'confirm_mobile_pairing']);
});

test('document and folder tools answer within their output schemas', async () => {
  await client.listTools(); // the SDK checks results against the schemas it listed
  const hits = await eventually(() => call('search_documents', { query: 'Kaffeemaschine' }),
    (r) => !r.isError && r.structuredContent.results.length === 2, 'both documents indexed');
  const pdf = hits.structuredContent.results.find((hit) => hit.file_type === 'pdf');
  assert.equal(pdf.file_name, 'Rechnung-2026-017.pdf');
  assert.equal(pdf.source_type, 'filesystem');
  assert.deepEqual(JSON.parse(textOf(hits)), hits.structuredContent);

  const { folders } = (await call('list_folders')).structuredContent;
  assert.deepEqual(folders.map((f) => [f.path, f.type]), [[server.folder, 'searchable']]);
  const byId = await call('search_documents', { query: 'Gesamtbetrag', folders: [folders[0].id] });
  assert.deepEqual(byId.structuredContent.results.map((r) => r.file_name), ['Rechnung-2026-017.pdf'],
    'folder IDs limit the search, as the description says');
  const elsewhere = await call('search_documents', { query: 'Gesamtbetrag', folders: ['/nowhere'] });
  assert.deepEqual(elsewhere.structuredContent.results, []);

  const text = (await call('get_document_text', { document_id: pdf.id, page: 2 })).structuredContent;
  assert.deepEqual(text.pages.map((p) => p.page), [2]);
  assert.match(text.pages[0].text, /Gesamtbetrag/);
  const metadata = (await call('get_document_metadata', { document_id: pdf.id })).structuredContent;
  assert.equal(metadata.folder.path, server.folder);
  const byPath = (await call('get_document_by_path', { path: pdf.file_path })).structuredContent;
  assert.equal(byPath.id, pdf.id);
  const contents = (await call('list_folder_contents', { folder_id: folders[0].id })).structuredContent;
  assert.equal(contents.total_count, 4);
  assert.ok((await call('get_processing_status')).structuredContent.total_documents >= 2);
  assert.ok((await call('get_folder_stats', { folder_id: folders[0].id })).structuredContent.total_files >= 2);

  const tooShort = await call('search_documents', { query: 'ab' });
  assert.equal(tooShort.isError, true);
  assert.match(textOf(tooShort), /at least 3 characters/);
  const refused = await call('delete_document', { document_id: pdf.id, confirm: 'true' });
  assert.equal(textOf(refused), 'This action requires confirm=true. Refused for safety.');
  const later = await call('list_mail_attachments', {});
  assert.equal(later.isError, true, 'a route that comes later answers its error');
});

test('an uploaded PDF comes back with identical bytes and SHA-256', async () => {
  await client.listTools();
  const { folders } = (await call('list_folders')).structuredContent;
  const bytes = readFileSync(path.join(server.folder, 'Rechnung-2026-017.pdf'));
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  const stored = await call('upload_document', {
    folder_id: folders[0].id, filename: 'Kopie.pdf', subpath: 'Eingang/2026', content: bytes.toString('base64'),
  });
  assert.ok(!stored.isError, textOf(stored));
  assert.equal(stored.structuredContent.sha256, sha256);
  assert.equal(stored.structuredContent.size, bytes.length);
  assert.equal(stored.structuredContent.file_path, path.join(server.folder, 'Eingang', '2026', 'Kopie.pdf'));

  const fetched = await eventually(() => call('get_document_file', { document_id: stored.structuredContent.document_id }),
    (r) => !r.isError, 'the upload indexed');
  assert.equal(fetched.structuredContent.sha256, sha256);
  assert.deepEqual(Buffer.from(fetched.structuredContent.base64, 'base64'), bytes);
  assert.equal(fetched.structuredContent.content_type, 'application/pdf');
  const { base64, ...rest } = fetched.structuredContent;
  assert.deepEqual(JSON.parse(textOf(fetched)),
    { ...rest, note: 'The base64 payload is not repeated in this text: it is in structuredContent.base64.' });
  const keys = [...textOf(fetched).matchAll(/^ {2}"(\w+)":/gm)].map((m) => m[1]);
  assert.deepEqual(keys, [...keys].sort(), 'keys written in order');
});

test('the manual is found with folded spellings', async () => {
  const umlaut = JSON.parse(textOf(await call('search_manual', { query: 'Groesse', language: 'de' })));
  assert.equal(umlaut.results[0].id, 'suche/grundlagen');
  const sharpS = JSON.parse(textOf(await call('search_manual', { query: 'schliessen', language: 'de' })));
  assert.ok(sharpS.results.some((r) => r.id === 'tastatur/kurzbefehle'));
  const section = await call('get_manual_section', { id: umlaut.results[0].id, language: 'de' });
  assert.match(JSON.parse(textOf(section)).body, /Größe/);
});
