// The official MCP TypeScript SDK's stdio client spawns the bridge program
// (path in TROVIX_MCP_BRIDGE) against McpTestServer --tools. The server is
// then stopped and started on the next port of the bridge's fallback chain;
// the client's next call succeeds on the same connection.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bridgeTransport, eventually, freePort, startServer } from './testServer.mjs';

test('a call after the application moved to its fallback port succeeds without a new connect', async () => {
  const server = await startServer(['--tools']);
  const fallback = await freePort();
  const transport = bridgeTransport(server, [fallback]);
  const client = new Client({ name: 'trovix-bridge', version: '1.0.0' });
  try {
    await client.connect(transport);
    await client.listTools();
    const search = () => client.callTool({ name: 'search_documents', arguments: { query: 'Kaffeemaschine' } });
    const first = await eventually(search, (r) => !r.isError && r.structuredContent.results.length === 2,
      'both documents indexed');
    assert.equal(first.structuredContent.query, 'Kaffeemaschine');

    const moved = await server.restartOn(fallback);
    assert.equal(moved.port, fallback);
    const next = await search();
    assert.ok(!next.isError, next.content[0].text);
    assert.deepEqual(next.structuredContent.results.map((r) => r.id).sort(),
      first.structuredContent.results.map((r) => r.id).sort());
  } finally {
    await client.close();
    await server.stop();
  }
});
