// The official MCP TypeScript SDK's Streamable HTTP client against the trovix
// program itself (McpAppServer: offscreen, fresh HOME, a generated search
// folder): the tools that read and drive the window, its panels, the
// settings, the cloud conversion and the mobile sync, each against the
// running application. The SDK checks every structured result against the
// output schema the tool lists.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { connectClient, eventually, startServer, textOf } from './testServer.mjs';

let server;
let client;

before(async () => {
  server = await startServer([], process.env.MCP_APP_SERVER);
  client = await connectClient(server, 'trovix-app');
  await client.listTools(); // the SDK checks results against the schemas it listed
});

after(async () => {
  await client.close();
  await server.stop();
});

const call = (name, args = {}) => client.callTool({ name, arguments: args });

/** The JSON answer of a tool that succeeded; tools without an output schema carry no structured content. */
async function answer(name, args = {}) {
  const result = await call(name, args);
  assert.equal(result.isError, false, `${name}: ${textOf(result)}`);
  assert.equal(result.structuredContent, undefined, name);
  return JSON.parse(textOf(result));
}

/** The error document of a tool that failed. */
async function failure(name, args = {}) {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} should fail: ${textOf(result)}`);
  return JSON.parse(textOf(result)).error;
}

test('the application reports its health, version and port', async () => {
  const status = await call('get_app_status');
  assert.equal(status.isError, false);
  assert.equal(status.structuredContent.status, 'ok');
  assert.equal(status.structuredContent.port, server.port);
  assert.match(status.structuredContent.version, /^\d+\.\d+/);
  assert.deepEqual(JSON.parse(textOf(status)), status.structuredContent);
});

/** The generated PDF as the document tools find it, once it is indexed. */
async function indexedPdf() {
  const hits = await eventually(() => call('search_documents', { query: 'Gesamtbetrag' }),
    (r) => !r.isError && r.structuredContent.results.length === 1, 'the PDF indexed');
  return hits.structuredContent.results[0];
}

test('the window searches, lists and selects documents', async () => {
  // Both documents indexed first: the window runs a search again only when its text changes.
  await eventually(() => call('search_documents', { query: 'Kaffeemaschine' }),
    (r) => !r.isError && r.structuredContent.results.length === 2, 'both documents indexed');
  const searched = await answer('ui_search', { query: 'Kaffeemaschine' });
  assert.deepEqual([searched.search_completed, searched.item_count], [true, 2]);
  assert.equal(searched.search_text, 'Kaffeemaschine');

  const state = await answer('get_ui_state', { ignored: true });
  assert.equal(state.is_search, true);
  assert.equal(state.item_count, 2);
  const { items } = await answer('ui_list_items');
  assert.deepEqual(items.map((i) => i.file_name).sort(), ['Notiz.txt', 'Rechnung-2026-017.pdf']);
  const pdf = items.find((i) => i.file_name === 'Rechnung-2026-017.pdf');
  assert.equal(path.dirname(pdf.file_path), server.folder);

  // A list item's id names the row; the document id is its combined hash.
  const selected = await answer('ui_select_document', { document_id: String(pdf.combined_hash) });
  assert.equal(selected.success, true, selected.message);
  assert.equal(selected.selected_item.id, String(pdf.combined_hash));
  const first = await answer('ui_navigate', { direction: 'first' });
  assert.equal(first.success, true, first.message);
  assert.equal(first.selected_item.index, 0);
  assert.match((await failure('ui_navigate', { direction: 'sideways' })).message, /Invalid direction 'sideways'/);
  const highlights = await answer('get_search_state');
  assert.equal(highlights.search_text, 'Kaffeemaschine');
  assert.ok(Array.isArray(highlights.match_rects));
});

test('a document is shown and its preview paged, zoomed and transcribed', async () => {
  const pdf = await indexedPdf();
  const shown = await answer('show_in_app', { document_id: pdf.id, query: 'Gesamtbetrag', page: '2' });
  assert.equal(shown.document_id, pdf.id);
  assert.equal(shown.total_pages, 2);
  assert.equal(shown.page_number, 2);
  assert.deepEqual(shown.match_pages, [2]);
  assert.equal((await failure('show_in_app', { document_id: pdf.id, page: 2.5 })).code, 'bad_request');

  const page = await answer('ui_get_page');
  assert.equal(page.page_number, 2);
  // The description names the members of the answer, in its order, and no others.
  const { tools } = await client.listTools();
  const described = tools.find((t) => t.name === 'ui_get_page').description.match(/\b[a-z]+(?:_[a-z]+)+\b/g);
  assert.deepEqual(described, Object.keys(page));
  const previous = await answer('ui_set_page', { action: 'prev' });
  assert.deepEqual([previous.page_number, previous.total_pages], [1, 2]);

  const zoom = await answer('ui_get_zoom');
  assert.ok(zoom.min_zoom <= zoom.zoom_level && zoom.zoom_level <= zoom.max_zoom, JSON.stringify(zoom));
  assert.equal((await answer('ui_set_zoom', { fit_mode: 'width' })).fit_mode, 'width');

  assert.equal(typeof (await answer('ui_get_transcript')).visibility, 'string');
  const split = await answer('ui_set_transcript', { visibility: 'split' });
  assert.deepEqual([split.visibility, split.is_visible], ['split', true]);
  assert.match((await failure('ui_set_transcript', { shown: true })).message, /^Unknown argument\(s\): shown\./);
});

test('the result list is sorted and filtered', async () => {
  assert.ok((await answer('ui_get_sort')).valid_values.includes('a2z'));
  assert.equal((await answer('ui_set_sort', { sort_order: 'a2z' })).sort_order, 'a2z');

  assert.equal((await answer('ui_get_filters')).is_active, false);
  const filtered = await answer('ui_set_filters', { file_types: 'pdf', file_size_min: '1' });
  assert.deepEqual([filtered.file_types, filtered.file_size_min, filtered.is_active], [['pdf'], 1, true]);
  assert.equal((await answer('ui_set_filters', { reset: true })).is_active, false);
  assert.equal((await failure('ui_set_filters', { colour: 'red' })).message, 'unknown argument colour');
});

test('popups, alerts, the screenshot and the programs that open files', async () => {
  assert.equal((await answer('ui_get_popups')).has_popup, false);
  const dismissed = await answer('ui_dismiss_popup', { id: 'any' });
  assert.deepEqual([dismissed.success, dismissed.message], [false, 'No popup is currently shown']);
  assert.equal((await answer('ui_list_alerts')).count, 0);
  assert.equal((await answer('ui_dismiss_alert', { dismiss_all: true })).error, 'no alert visible');

  const screenshot = await call('ui_screenshot');
  assert.equal(screenshot.isError, false);
  assert.equal(screenshot.content[0].type, 'image');
  assert.equal(screenshot.content[0].mimeType, 'image/png');
  assert.deepEqual([...Buffer.from(screenshot.content[0].data, 'base64').subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

  const pdf = await indexedPdf();
  assert.match((await answer('open_document_external', { file_path: pdf.file_path })).message, /^Opened: /);
  assert.match((await answer('open_in_finder', { file_path: pdf.file_path })).message,
    /^Revealed in the file manager: /);
  const opened = readFileSync(server.opened, 'utf8');
  assert.ok(opened.includes(pdf.file_path), opened);
});

test('settings are read and changed within their ranges', async () => {
  const all = await answer('get_settings');
  assert.deepEqual(Object.keys(all).sort(), ['appearance', 'processing', 'search', 'server', 'sharing']);
  const server_ = await answer('get_settings', { category: 'server' });
  assert.deepEqual([server_.enabled, server_.actual_port, server_.token_set], [true, server.port, true]);
  assert.ok(Array.isArray((await answer('get_settings', { category: 'file_types' })).file_types));

  assert.equal((await answer('patch_settings_search', { min_char_count: 4 })).min_char_count, 4);
  assert.equal((await failure('patch_settings_search', { min_char_count: 9 })).message,
    'min_char_count must be between 1 and 5');
  assert.equal((await answer('get_settings', { category: 'search' })).min_char_count, 4, 'the refused value changed nothing');
  assert.equal((await answer('patch_settings_processing', { low_res_images: true })).low_res_images, true);
  assert.equal((await failure('patch_settings_processing', { use_cloud_service: true })).code, 'forbidden');
  assert.equal((await answer('patch_settings_appearance', { font_size: 14 })).font_size, 14);
  assert.equal((await answer('patch_settings_sharing', { number_of_recent_scan_items: 10 }))
    .number_of_recent_scan_items, 10);
});

test('cloud conversion stays off without the user\'s consent', async () => {
  const status = await answer('get_cloud_status');
  assert.deepEqual([status.enabled, status.conditions_accepted, status.scanned_folders], [false, false, 1]);
  assert.deepEqual(await answer('list_cloud_items', { state: 'completed' }), { total: 0, items: [] });
  assert.equal((await answer('cloud_sync')).message, 'Cloud service is disabled');
  assert.equal((await failure('cloud_sync', { accept_conditions: true })).code, 'forbidden');
  assert.equal((await answer('cloud_sync', { enabled: false })).message,
    'Office conversion turned off, consent withdrawn');
});

test('the mobile tools answer through the mobile routes', async () => {
  // No folder is shared with a phone in a fresh home.
  assert.deepEqual(await answer('get_mobile_sync_status'),
    { connected_folders: 0, http_folders: 0, polling_active: false, polling_interval_seconds: 30 });
  assert.deepEqual(await answer('list_mobile_devices'), { connected_folders: 0, folders: [] });
  assert.deepEqual(await answer('mobile_sync'), { synced_folders: 0, message: 'Sync triggered for all folders' });
  const unknown = await failure('mobile_sync', { folder_path: server.folder });
  assert.deepEqual(unknown, { code: 'not_found', message: `Folder not connected: ${server.folder}` });
  assert.equal((await failure('confirm_mobile_pairing', { code: '123 456 789', confirm: true })).code, 'not_found');
  assert.deepEqual(await failure('confirm_mobile_pairing', { code: '123-456-789', confirm: true }),
    { code: 'bad_request', message: 'Pairing code must be 9 digits (got 11)' });
  const refused = await call('confirm_mobile_pairing', { code: '123456789', confirm: 'true' });
  assert.equal(textOf(refused), 'This action requires confirm=true. Refused for safety.');
});
