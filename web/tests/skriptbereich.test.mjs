// The join of the page's script files: each file runs in a scope of its own and shows the later
// files only its export list; a name exported twice stops the build, and the lint finds a name a
// file uses without anyone exporting it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..');
const CMAKE = process.env.CMAKE || 'cmake';

// Joins the given files (name → text) and answers the exit status, the messages and the script.
function fuegeZusammen(dateien) {
  const ordner = mkdtempSync(join(tmpdir(), 'merivo-join-'));
  try {
    const pfade = Object.entries(dateien).map(([name, text]) => {
      writeFileSync(join(ordner, name), text);
      return join(ordner, name);
    });
    const skript = join(ordner, 'seite.js');
    const r = spawnSync(CMAKE, [`-DRAHMEN=${join(WEB, 'seite/rahmen.html')}`, '-DSTILE=', `-DSKRIPTE=${pfade.join('|')}`,
      `-DAUSGABE=${join(ordner, 'index.html')}`, `-DSKRIPT_AUSGABE=${skript}`, '-P', join(WEB, 'zusammenfuegen.cmake')], { encoding: 'utf8' });
    let text = null;
    try { text = readFileSync(skript, 'utf8'); } catch { /* no script when the join failed */ }
    return { status: r.status, meldung: r.stderr + r.stdout, text };
  } finally {
    rmSync(ordner, { recursive: true, force: true });
  }
}

function lint(text) {
  const ordner = mkdtempSync(join(tmpdir(), 'merivo-lint-'));
  try {
    writeFileSync(join(ordner, 'seite.js'), text);
    return spawnSync(process.execPath, [join(WEB, 'tests/node_modules/eslint/bin/eslint.js'), '--config',
      join(WEB, 'tests/seite.eslint.config.mjs'), 'seite.js'], { cwd: ordner, encoding: 'utf8' });
  } finally {
    rmSync(ordner, { recursive: true, force: true });
  }
}

test('a name exported by two files, or two export lists in one file, stop the join', () => {
  const faelle = [
    ['the same name from two files', {
      '10_a.js': 'function schalter() { return 1; }\n\nexport { schalter };\n',
      '20_b.js': 'function schalter() { return 2; }\n\nexport {\n  andere, schalter\n};\nfunction andere() {}\n',
    }, /20_b\.js: the name 'schalter' is exported by an earlier file too/],
    ['two lists in one file', {
      '10_a.js': 'const a = 1;\nconst b = 2;\nexport { a };\nexport { b };\n',
    }, /10_a\.js: more than one export list/],
    ['something that is no name', {
      '10_a.js': 'const a = 1;\nexport { a as b };\n',
    }, /'a as b' in the export list is no name/],
  ];
  for (const [fall, dateien, meldung] of faelle) {
    const r = fuegeZusammen(dateien);
    assert.notEqual(r.status, 0, fall);
    assert.match(r.meldung, meldung, fall);
  }
});

test('each file keeps its own names; only the export list is seen by the later files', () => {
  const r = fuegeZusammen({
    '10_a.js': "// first\nconst S = { n: 0 };\nfunction schalter(x) { return `a:${x}`; }\nfunction privat() { return 'a'; }\n\nexport { S, schalter };\n",
    '20_b.js': "function schalter(x) { return `b:${x}`; }\nfunction privat() { return 'b'; }\nfunction probeB() { S.n += 1; return [schalter(1), privat()]; }\n\nexport { probeB };\n",
    '30_c.js': 'function probeC() { return [schalter(2), typeof privat, S.n]; }\n\nexport { probeC };\n',
  });
  assert.equal(r.status, 0, r.meldung);
  const ergebnis = vm.runInNewContext(`${r.text}\n;[probeB(), probeC()]`);
  assert.deepEqual(JSON.parse(JSON.stringify(ergebnis)), [['b:1', 'b'], ['a:2', 'undefined', 1]]);
  assert.equal(lint(r.text).status, 0);
});

test('the lint refuses a name that a file uses but no earlier file exports', () => {
  const r = fuegeZusammen({
    '10_a.js': 'function geheim() { return 1; }\nfunction offen() { return geheim(); }\n\nexport { offen };\n',
    '20_b.js': 'document.title = String(offen() + geheim());\n',
  });
  assert.equal(r.status, 0, r.meldung);
  const l = lint(r.text);
  assert.equal(l.status, 1);
  assert.match(l.stdout, /'geheim' is not defined\s+no-undef/);
  assert.doesNotMatch(l.stdout, /'offen'/);
});
