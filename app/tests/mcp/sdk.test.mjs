// The official MCP TypeScript SDK client against the built merivo, over both transports:
// Streamable HTTP with the bearer key (POST /mcp of a running server) and standard input/output
// ("merivo --mcp" with KH_DB). MERIVO names the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const MERIVO = process.env.MERIVO;
const WERKZEUGE = ['list_tasks', 'get_task', 'list_categories', 'create_task', 'update_task',
  'complete_task', 'snooze_task'];

let ordner;
let db;
let server;
let basis;
let schluessel;

// Starts merivo headless on a free port and waits for its address line.
function serverStarten() {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, KH_DB: db, KH_PORT: '0', NO_COLOR: '1' };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const kind = spawn(MERIVO, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let ausgabe = '';
    const zeit = setTimeout(() => reject(new Error(`no address from merivo: ${ausgabe}`)), 60000);
    kind.stdout.on('data', (d) => {
      ausgabe += d;
      const treffer = ausgabe.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (treffer) {
        clearTimeout(zeit);
        resolve({ kind, port: Number(treffer[1]) });
      }
    });
    kind.stderr.on('data', (d) => { ausgabe += d; });
    kind.on('exit', (code) => reject(new Error(`merivo ended (${code}): ${ausgabe}`)));
  });
}

async function verbinden(transport) {
  const client = new Client({ name: 'merivo-interop-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Lists the tools, reads the list, creates a task and completes it.
async function rundgang(client, titel) {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), WERKZEUGE);
  assert.equal(tools[0].annotations.readOnlyHint, true);

  const liste = await client.callTool({ name: 'list_tasks', arguments: { view: 'all' } });
  assert.equal(liste.isError, false);
  assert.equal(typeof liste.structuredContent.total, 'number');

  const neu = await client.callTool({
    name: 'create_task',
    arguments: { title: titel, due: '2020-01-01', repeat: { every: 1, unit: 'months' } },
  });
  assert.equal(neu.isError, false, JSON.stringify(neu.content));
  const aufgabe = neu.structuredContent;
  assert.equal(aufgabe.title, titel);
  assert.equal(aufgabe.group, 'overdue');
  assert.deepEqual(aufgabe.repeat, { every: 1, from: 'due', paused: false, unit: 'months' });
  assert.deepEqual(JSON.parse(neu.content[0].text), aufgabe);

  const erledigt = await client.callTool({
    name: 'complete_task',
    arguments: { id: aufgabe.id, date: '2020-01-05', note: 'erledigt' },
  });
  assert.equal(erledigt.isError, false, JSON.stringify(erledigt.content));
  assert.equal(erledigt.structuredContent.due, '2020-02-01');
  assert.equal(erledigt.structuredContent.status, 'offen');

  const fehler = await client.callTool({ name: 'get_task', arguments: { id: 'x' } });
  assert.equal(fehler.isError, true);
  assert.equal(fehler.content[0].text, 'id (integer) is required');
  return aufgabe.id;
}

before(async () => {
  assert.ok(MERIVO, 'MERIVO must name the built program');
  ordner = mkdtempSync(join(tmpdir(), 'merivo-mcp-'));
  db = join(ordner, 'merivo.db');
  const s = await serverStarten();
  server = s.kind;
  basis = `http://127.0.0.1:${s.port}`;
  const antwort = await fetch(`${basis}/api/agent`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ein: true }),
  });
  assert.equal(antwort.status, 200);
  schluessel = (await antwort.json()).schluessel;
  assert.match(schluessel, /^mr_[0-9a-f]{32}$/);
});

after(() => {
  server?.kill('SIGKILL');
  if (ordner) rmSync(ordner, { recursive: true, force: true });
});

test('Streamable HTTP with the bearer key', async () => {
  const transport = new StreamableHTTPClientTransport(new URL(`${basis}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${schluessel}` } },
  });
  const client = await verbinden(transport);
  assert.equal(client.getServerVersion().name, 'merivo');
  await rundgang(client, 'Filter wechseln (HTTP)');
  await client.close();
});

test('Streamable HTTP with a wrong key is refused', async () => {
  const transport = new StreamableHTTPClientTransport(new URL(`${basis}/mcp`), {
    requestInit: { headers: { Authorization: 'Bearer mr_falsch' } },
  });
  const client = new Client({ name: 'merivo-interop-test', version: '1.0.0' });
  await assert.rejects(client.connect(transport));
  await client.close();
});

test('standard input and output with --mcp', async () => {
  const transport = new StdioClientTransport({
    command: MERIVO,
    args: ['--mcp'],
    env: { KH_DB: db },
    stderr: 'pipe',
  });
  let fehlerausgabe = '';
  transport.stderr?.on('data', (d) => { fehlerausgabe += d; });
  const client = await verbinden(transport);
  assert.equal(client.getServerVersion().version, '0.1.0');
  const id = await rundgang(client, 'Filter wechseln (stdio)');
  await client.close();
  assert.equal(fehlerausgabe, '');

  // The running server sees what the bridge wrote.
  const detail = await (await fetch(`${basis}/api/eintraege/${id}`)).json();
  assert.equal(detail.quelle, 'Agent');
  assert.equal(detail.historie.length, 1);
});

// A sub-item of an entry in the trash is hidden with it: the agent cannot put a task under it,
// just as the page cannot, and nothing is written.
test('create_task under an entry hidden in the trash is refused', async () => {
  const anlegen = async (form) => {
    const antwort = await fetch(`${basis}/api/eintraege`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(form),
    });
    assert.equal(antwort.status, 200);
    return (await antwort.json()).id;
  };
  const q = await anlegen({ titel: 'Projekt Q' });
  const p = await anlegen({ titel: 'Teil P', eltern_id: q });
  assert.equal((await fetch(`${basis}/api/eintraege/${q}`, { method: 'DELETE' })).status, 200);

  const transport = new StreamableHTTPClientTransport(new URL(`${basis}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${schluessel}` } },
  });
  const client = await verbinden(transport);
  const neu = await client.callTool({
    name: 'create_task',
    arguments: { title: 'Neu unter P', parent_id: p },
  });
  assert.equal(neu.isError, true);
  assert.equal(neu.content[0].text, 'Der Hauptvorgang liegt im Papierkorb.');
  await client.close();
  const detail = await (await fetch(`${basis}/api/eintraege/${p}`)).json();
  assert.deepEqual(detail.unterpunkte, []);
});
