// The official MCP TypeScript SDK's Streamable HTTP client against the trovix
// program itself (McpAppServer: offscreen, fresh HOME, a generated search
// folder): the tools that read and drive the window, its panels, the
// settings, the cloud conversion and the mobile sync, each against the
// running application. The SDK checks every structured result against the
// output schema the tool lists.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connectClient, startServer, textOf } from './testServer.mjs';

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

test('the window reports its state', async () => {
  const state = await answer('get_ui_state', { ignored: true });
  assert.equal(state.is_search, false);
  assert.equal(typeof state.ui_state, 'string');
  assert.equal(typeof state.focused_field, 'string');
  assert.ok(Number.isInteger(state.item_count));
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

test('the mobile tools pass the mobile routes\' answers on', async () => {
  for (const [name, args] of [['get_mobile_sync_status', {}], ['list_mobile_devices', {}],
    ['mobile_sync', { folder_path: server.folder }], ['confirm_mobile_pairing', { code: '123 456 789', confirm: true }]]) {
    const result = await call(name, args);
    assert.equal(result.isError, true, `${name}: the mobile sync is not part of this program yet`);
    assert.equal(JSON.parse(textOf(result)).error.code, 'not_found', name);
  }
  const refused = await call('confirm_mobile_pairing', { code: '123456789', confirm: 'true' });
  assert.equal(textOf(refused), 'This action requires confirm=true. Refused for safety.');
});
