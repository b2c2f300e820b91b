// The official MCP TypeScript SDK's Streamable HTTP client against the trovix
// program itself (McpAppServer: offscreen, fresh HOME, a generated Mail
// folder): the mail tools, from setting up the Mail folder through reading,
// opening and fetching mails to clearing the index, and two of them through
// the stdio bridge. The SDK checks every structured result against the
// output schema the tool lists.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { bridgeTransport, connectClient, eventually, startServer, textOf } from './testServer.mjs';

let server;
let client;

before(async () => {
  server = await startServer([], process.env.MCP_APP_SERVER);
  client = await connectClient(server, 'trovix-mail');
  await client.listTools(); // the SDK checks results against the schemas it listed
});

after(async () => {
  await client.close();
  await server.stop();
});

const call = (name, args = {}) => client.callTool({ name, arguments: args });

/** The JSON answer of a tool that succeeded (its structured content when it has an output schema). */
async function answer(name, args = {}) {
  const result = await call(name, args);
  assert.equal(result.isError, false, `${name}: ${textOf(result)}`);
  const body = JSON.parse(textOf(result));
  if (result.structuredContent !== undefined) assert.deepEqual(body, result.structuredContent, name);
  return body;
}

/** The mail index once the indexer has read the whole generated folder. */
async function indexed() {
  return eventually(() => answer('get_mail_index_status'),
    (s) => !s.is_indexing && s.indexed_count > 0 && s.last_seen_rowid >= 123456, 'the Mail folder indexed');
}

test('the Mail folder is set up, indexed and read through the mail tools', async () => {
  const before = await answer('get_mail_index_status');
  assert.equal(before.enabled, false);

  const setup = await answer('setup_apple_mail', { mail_root: server.mail });
  assert.deepEqual(setup, {
    mail_root: server.mail, bookmark_activated: true, envelope_index_exists: true,
    envelope_index_readable: true, enabled: true, cleared_index: false,
  });

  const status = await indexed();
  assert.equal(status.enabled, true);
  assert.equal(status.envelope_index_path, `${server.mail}/V10/MailData/Envelope Index`);

  const recent = await answer('get_mail_recent', { limit: 200 });
  assert.equal(recent.count, recent.items.length);
  assert.ok(recent.count > 20);
  const inbox = await answer('list_inbox', { limit: 1 });
  assert.equal(inbox.count, 1);
  assert.match(inbox.items[0].mailbox, /\/INBOX$/);

  const mailboxes = await answer('get_mail_mailboxes');
  assert.ok(mailboxes.count > 0);
  assert.equal(mailboxes.count, mailboxes.items.length);

  const partial = recent.items.find((item) => item.subject === 'Vertrag');
  assert.ok(partial, 'the partial mail is listed');
  const report = await answer('list_mail_attachments', { message_id: partial.external_id });
  assert.equal(report.message_id, partial.external_id);
  assert.deepEqual(report.attachments.map((a) => a.part_id), ['2', '3', '4', '9', '10']);
  const missing = await call('list_mail_attachments', {});
  assert.equal(missing.isError, true);
});

test('the ledger and the cloud jobs are shown and steered', async () => {
  await indexed();
  const counts = await answer('get_mail_full_index_status');
  assert.equal(counts.total, counts.success + counts.empty + counts.failed + counts.pending);
  assert.ok(counts.success > 0);

  const incomplete = await answer('list_incomplete_mails', { status: 'failed', limit: 5 });
  assert.equal(incomplete.count, incomplete.items.length);
  for (const item of incomplete.items) assert.equal(item.index_status, 'failed');
  const retried = await answer('retry_incomplete_mails');
  assert.equal(retried.total, counts.total);
  assert.deepEqual(await answer('cleanup_stale_mail_meta'), { removed: 0 });

  const jobs = await answer('list_mail_cloud_jobs', { status: 'failed' });
  assert.deepEqual(Object.keys(jobs), ['count', 'items', 'counts', 'cloud_ready']);
  assert.equal(jobs.cloud_ready, false);
  assert.deepEqual(await answer('retry_failed_mail_cloud_jobs'), { action: 'retry', affected: 0 });
  assert.deepEqual(await answer('cancel_pending_mail_cloud_jobs'), { action: 'cancel', affected: 0 });
  assert.deepEqual(await answer('tick_mail_cloud_worker'), { action: 'tick', affected: 1 });
});

test('a file uploaded over HTTP goes into a reply draft made with create_mail_draft', async () => {
  await indexed();
  const pdf = Buffer.from('%PDF-1.4 a small attachment\n');
  const uploaded = await fetch(`http://127.0.0.1:${server.port}/api/v1/mail/attachments?filename=a.pdf`, {
    method: 'POST', headers: { Authorization: `Bearer ${server.token}` }, body: pdf,
  });
  assert.equal(uploaded.status, 201);
  const upload = await uploaded.json();

  const recent = await answer('get_mail_recent', { limit: 200 });
  const original = recent.items.find((item) => /^<?[^<>\s]+@[^<>\s]+>?$/.test(item.external_id));
  assert.ok(original, 'a mail with a Message-ID');
  const draft = await answer('create_mail_draft', {
    reply_to_message_id: original.external_id, body: 'Thanks, see the attachment.',
    attachments: [{ attachment_id: upload.attachment_id }],
  });
  assert.equal(draft.format, 'html');
  assert.equal(draft.sent, false);
  assert.equal(draft.opened, true);
  assert.deepEqual(draft.attachments_attached, ['a.pdf']);
  const opened = fs.readFileSync(server.opened, 'utf8').trim().split('\n');
  assert.ok(opened.at(-1).endsWith(`/MailDrafts/${draft.draft_id}.eml`), opened.at(-1));

  const used = await call('create_mail_draft', {
    reply_to_message_id: original.external_id, body: 'again', attachments: [{ attachment_id: upload.attachment_id }],
  });
  assert.equal(used.isError, true);
  assert.match(textOf(used), /Unknown or expired attachment_id/);
});

/** The files named `name` below `folder`. */
function filesNamed(folder, name) {
  return fs.readdirSync(folder, { recursive: true }).filter((entry) => path.basename(entry) === name)
    .map((entry) => path.join(folder, entry));
}

test('the mail tools with bodies of their own read, fetch, open and reveal mails', async () => {
  await indexed();
  const found = await answer('search_mail', { query: 'Vertrag', limit: 5 });
  assert.equal(found.query, 'Vertrag');
  const contract = found.items.find((item) => item.subject === 'Vertrag');
  assert.ok(contract, JSON.stringify(found));
  assert.equal(contract.source_type, 'apple_mail');

  const detail = await answer('get_mail_detail', { external_id: contract.external_id });
  assert.ok(detail.content_length > 0);
  const body = await answer('get_mail_body', { external_id: contract.external_id, include_links: false });
  assert.equal(body.external_id, contract.external_id);
  assert.equal(typeof body.body_text, 'string');
  assert.equal((await call('get_mail_by_rowid', { rowid: '1234' })).isError, true);
  const row = await answer('get_mail_by_rowid', { rowid: 1234 });
  assert.equal(row.rowid, 1234);

  const metadata = await answer('get_mail_message_metadata', { message_id: '<m1@example.de>' });
  assert.equal(metadata.rowid, 1);
  assert.ok(metadata.headers.some((header) => header.name === 'Message-ID'));

  // An attachment Mail stored beside the message file, fetched inline and into a file.
  const [stored] = filesNamed(server.mail, 'Vertrag.pdf');
  const sha256 = crypto.createHash('sha256').update(fs.readFileSync(stored)).digest('hex');
  const attachment = await call('get_mail_attachment', { message_id: contract.external_id, part_id: 2 });
  assert.equal(attachment.isError, false, textOf(attachment));
  assert.equal(attachment.structuredContent.sha256, sha256);
  assert.equal(crypto.createHash('sha256').update(Buffer.from(attachment.structuredContent.base64, 'base64'))
    .digest('hex'), sha256);
  const target = path.join(server.folder, 'Vertrag-Kopie.pdf'); // a search folder: save_to_path may write there
  const saved = await answer('get_mail_attachment', { message_id: contract.external_id, name: 'Vertrag.pdf',
    save_to_path: target });
  assert.equal(saved.saved_to, target);
  assert.deepEqual(fs.readFileSync(target), fs.readFileSync(stored));

  const raw = await answer('get_mail_raw', { external_id: contract.external_id });
  assert.equal(raw.partial, true);
  assert.equal(raw.size, Buffer.byteLength(raw.raw));
  assert.match(textOf(await call('get_mail_raw', { external_id: contract.external_id, save_to_path: 'a.eml' })),
    /^save_to_path must be an absolute path: a\.eml$/);

  const opened = await answer('open_in_apple_mail', { message_id: ' <m1@example.de> ' });
  assert.deepEqual(opened, { message_id: ' <m1@example.de> ', opened: true, url: 'message://%3Cm1%40example%2Ede%3E' });
  const openedLines = () => fs.readFileSync(server.opened, 'utf8').trim().split('\n');
  const copy = openedLines().at(-1);
  assert.ok(copy.endsWith('.eml'), copy);
  assert.match(fs.readFileSync(copy, 'utf8'), /^Message-ID: <m1@example\.de>/m);

  const before = openedLines().length;
  assert.deepEqual(await answer('reveal_mail_in_finder', { external_id: contract.external_id }),
    { external_id: contract.external_id, revealed: true });
  const shown = await eventually(async () => openedLines(), (lines) => lines.length > before, 'the folder shown');
  assert.equal(shown.at(-1), fs.realpathSync(path.dirname(raw.emlx_path)));
});

test('search_mail and get_mail_body answer through the stdio bridge', async () => {
  await indexed();
  const bridged = new Client({ name: 'trovix-mail-bridge', version: '1.0.0' });
  await bridged.connect(bridgeTransport(server));
  try {
    await bridged.listTools();
    const found = await bridged.callTool({ name: 'search_mail', arguments: { query: 'Vertrag' } });
    assert.equal(found.isError, false, textOf(found));
    const hit = found.structuredContent.items.find((item) => item.subject === 'Vertrag');
    assert.ok(hit);
    const body = await bridged.callTool({ name: 'get_mail_body', arguments: { external_id: hit.external_id } });
    assert.equal(body.isError, false, textOf(body));
    assert.equal(JSON.parse(textOf(body)).external_id, hit.external_id);
  } finally {
    await bridged.close();
  }
});

test('the index is rebuilt, cleared and the source switched off', async () => {
  await indexed();
  assert.deepEqual(await answer('reindex_apple_mail', { restart: false }), { triggered: true, restart: false });
  await indexed();

  // The source goes off first: a pass still running (the one the rebuild
  // started may not have begun when its wait above ended) is stopped, so
  // none writes into the index after it has been cleared.
  assert.deepEqual(await answer('disable_apple_mail'), { enabled: false });
  await eventually(() => answer('get_mail_index_status'), (s) => !s.is_indexing, 'the indexer stopped');
  const cleared = await answer('clear_mail_index');
  assert.equal(cleared.cleared, true);
  const status = await answer('get_mail_index_status');
  assert.equal(status.enabled, false);
  assert.equal(status.indexed_count, 0);
  assert.equal(status.last_seen_rowid, 0);
});
