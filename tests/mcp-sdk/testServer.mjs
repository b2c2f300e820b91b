// McpTestServer (path in MCP_TEST_SERVER), or another server program that
// announces itself the same way, as a child process: its announced port,
// token and search folder, restarts on another port, and a clean end; and the
// SDK's two ways to it, over HTTP and over stdio through the bridge.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import { createInterface } from 'node:readline';

export async function startServer(args = [], program = process.env.MCP_TEST_SERVER) {
  assert.ok(program, 'the environment names the server program');
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  // The engine logs on standard output too; an announcement is the next
  // line that is a JSON object with a port.
  const announcement = async () => {
    for (;;) {
      const { value, done } = await lines.next();
      assert.ok(!done, 'the server ended before it announced itself');
      if (!value.startsWith('{')) continue;
      const announced = JSON.parse(value);
      if (typeof announced.port === 'number') return announced;
    }
  };
  const first = await announcement();
  return {
    ...first,
    /** Stops the server and starts it again on `port`; resolves with its announcement. */
    async restartOn(port) {
      child.stdin.write(`restart ${port}\n`);
      return announcement();
    },
    async stop() {
      const exited = once(child, 'exit');
      child.stdin.end();
      const [code] = await exited;
      assert.equal(code, 0);
    },
  };
}

/** A loopback port that was free a moment ago. */
export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

/** Calls `attempt` until `accept` takes its result, for at most 60 s. */
export async function eventually(attempt, accept, what) {
  const until = Date.now() + 60000;
  for (;;) {
    const result = await attempt();
    if (accept(result)) return result;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}: ${JSON.stringify(result)}`);
  }
}

/** The SDK's Streamable HTTP client, connected to the server's /mcp with its token. */
export async function connectClient(server, name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${server.port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${server.token}` } },
  }));
  return client;
}

/**
 * The SDK's stdio transport running the bridge program (path in
 * TROVIX_MCP_BRIDGE) with the server's token. The test's own ports (the
 * server's, then `fallbacks`) stand in for the usual 44477, 44478 chain, so
 * an application running beside the test is never reached.
 */
export function bridgeTransport(server, fallbacks = []) {
  assert.ok(process.env.TROVIX_MCP_BRIDGE, 'TROVIX_MCP_BRIDGE names the bridge program');
  return new StdioClientTransport({
    command: process.env.TROVIX_MCP_BRIDGE,
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME,
      TRVX_TOKEN: server.token,
      TRVX_PORT: String(server.port),
      TRVX_FALLBACK_PORTS: [server.port, ...fallbacks].join(','),
    },
    stderr: 'ignore',
  });
}

/** The text of a tool result that holds exactly one text item. */
export function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}
