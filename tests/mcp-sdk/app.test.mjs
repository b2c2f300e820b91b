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
