// What an assistant reads of the documents it finds, through the official MCP
// TypeScript SDK over both transports: its Streamable HTTP client on /mcp,
// and its stdio client through the bridge program (path in
// TROVIX_MCP_BRIDGE), against McpTestServer --tools over the real engine.
// A long plain text is read whole; a file of the inline limit comes back in
// one reply that every client reads (the stdio reader refuses more than
// 10 MiB and then closes the connection).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { bridgeTransport, connectClient, eventually, startServer, textOf } from './testServer.mjs';

let server;
const clients = {};

before(async () => {
  server = await startServer(['--tools']);
  clients.http = await connectClient(server, 'trovix-documents-http');
  clients.stdio = new Client({ name: 'trovix-documents-stdio', version: '1.0.0' });
  await clients.stdio.connect(bridgeTransport(server));
  for (const client of Object.values(clients)) await client.listTools(); // results are checked against the schemas
});

after(async () => {
  for (const client of Object.values(clients)) await client.close();
  await server.stop();
});

/** The document ID of the file `name` of the test folder, once its processing ended in `state`. */
async function documentId(client, name, state) {
  const found = await eventually(
    () => client.callTool({ name: 'get_document_by_path', arguments: { path: path.join(server.folder, name) } }),
    (r) => !r.isError && r.structuredContent.processing_state === state, `${name} ${state}`);
  return found.structuredContent.id;
}

for (const transport of ['http', 'stdio']) {
  test(`a long plain text is read whole, as text, export and resource (${transport})`, async () => {
    const client = clients[transport];
    const whole = readFileSync(path.join(server.folder, 'Wartungsprotokoll.txt'), 'utf8').replace(/\n$/, '');
    const id = await documentId(client, 'Wartungsprotokoll.txt', 'complete');
    const call = (name, args) => client.callTool({ name, arguments: args });

    const all = await call('get_document_text', { document_id: id });
    assert.ok(!all.isError, textOf(all));
    assert.deepEqual(all.structuredContent.pages, [{ page: 1, text: whole }]);
    assert.equal(all.structuredContent.text_form, 'original');
    assert.equal(all.structuredContent.page_count, 1);
    assert.deepEqual((await call('get_document_text', { document_id: id, page: 1 })).structuredContent.pages,
      [{ page: 1, text: whole }]);
    assert.deepEqual((await call('get_document_text', { document_id: id, page: 2 })).structuredContent.pages, []);

    const exported = JSON.parse(textOf(await call('export_documents', { document_ids: [id] })));
    assert.deepEqual(exported.documents[0].pages, [{ page: 1, text: whole }]);

    const { contents } = await client.readResource({ uri: `trx://document/${id}` });
    assert.ok(contents[0].text.startsWith('\u2014 Wartungsprotokoll.txt, page 1 \u2014\nZeile 1: Entkalkung geprueft'),
      contents[0].text.slice(0, 200));
  });

  test(`a file of the inline limit comes back in one reply every client reads (${transport})`, async () => {
    const client = clients[transport];
    const bytes = readFileSync(path.join(server.folder, 'Messreihe.txt'));
    assert.equal(bytes.length, 5 * 1024 * 1024);
    await documentId(client, 'Messreihe.txt', 'not_supported'); // too large to index, not to fetch
    const fetched = await client.callTool({
      name: 'get_document_file', arguments: { file_path: path.join(server.folder, 'Messreihe.txt') },
    });
    assert.ok(!fetched.isError, textOf(fetched));
    assert.deepEqual(Buffer.from(fetched.structuredContent.base64, 'base64'), bytes);
    assert.equal(fetched.structuredContent.sha256, createHash('sha256').update(bytes).digest('hex'));
    const text = JSON.parse(textOf(fetched));
    assert.equal(text.base64, undefined, 'the payload is not repeated in the text');
    assert.equal(text.sha256, fetched.structuredContent.sha256);
    const replyBytes = Buffer.byteLength(JSON.stringify(fetched));
    assert.ok(replyBytes < 8 * 1024 * 1024, `a reply of ${replyBytes} bytes`);
    // The connection is still there.
    assert.deepEqual(await client.ping(), {});
  });
}
