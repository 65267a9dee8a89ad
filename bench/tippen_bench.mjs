// Typing into the detail pane in Chromium against the real program:
//   node bench/tippen_bench.mjs build/release/app/merivo build/release/bench/benchdb_anlegen
// With 10,000 entries, an entry open in the pane and its field "Aktueller Stand" (then
// "Beschreibung") focused, medians of a few runs of:
//   script per key: the time the page's handlers take for one key's input event, measured in the
//     page with performance.now() around dispatching it into the field (the text put in first, as
//     a key does), and the work the handlers left for the next frame;
//   key to key: real key presses sent through the browser's input protocol one after the other,
//     each answered once the page has handled it (the way the desktop window hands keys to the
//     page), as the time per key.
// The floor of each, in the same run and the same page: the same keys into a plain textarea added
// to the page, with no handler of its own.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { serverStarten, browserStarten, ZONE } from '../web/tests/hilfe.mjs';

const [programm, anleger] = process.argv.slice(2).map((p) => resolve(p));
if (!programm || !anleger) {
  console.error('usage: node bench/tippen_bench.mjs MERIVO BENCHDB_ANLEGEN');
  process.exit(2);
}
const RUNDEN = 3;
const EINTRAEGE = 10000;
// About half a second of a fast typist, with umlauts and line breaks (the pane's fields grow).
const TEXT = 'Notiz zum Stand: Filter getauscht, Grüße äöüß\nNächster Termin im Mai\nEnde';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: each character of the text put into the field like a key does, then its input
// event dispatched. Per key: the time of the dispatch (the handlers and what they force), and the
// time of the next frame from a callback queued before the dispatch to one queued after it, which
// takes the layout of the new text (handlers' frame callbacks run between the two).
function skriptProTaste([selektor, text]) {
  const feld = document.querySelector(selektor);
  // A description with text is shown formatted until clicked.
  if (feld.hidden) document.querySelector('.dbeschr').click();
  feld.focus();
  feld.value = '';
  const bild = (fn) => new Promise((r) => requestAnimationFrame(() => { fn(); r(performance.now()); }));
  return (async () => {
    let handler = 0;
    let danach = 0;
    for (const z of text) {
      const vor = bild(() => {});
      const t0 = performance.now();
      feld.setRangeText(z, feld.value.length, feld.value.length, 'end');
      feld.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: z === '\n' ? 'insertLineBreak' : 'insertText', data: z }));
      handler += performance.now() - t0;
      const nach = bild(() => document.body.offsetHeight);
      danach += (await nach) - (await vor);
    }
    return { handler: handler / text.length, danach: danach / text.length };
  })();
}

async function seiteMitFeld(browser, server, id) {
  const kontext = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-AT', timezoneId: ZONE });
  const page = await kontext.newPage();
  await page.goto(server.basis + '/');
  await page.waitForFunction(() => typeof S !== 'undefined' && S.heute !== null && !document.querySelector('#liste').hasAttribute('aria-busy'));
  await page.evaluate((i) => oeffne(i), id);
  await page.waitForSelector('#dStand');
  // The floor: a plain textarea of the same size beside the pane's fields, no handlers.
  await page.evaluate(() => {
    const t = document.createElement('textarea');
    t.id = 'boden';
    t.style.cssText = 'position:fixed;left:10px;bottom:10px;width:380px;height:60px;z-index:99';
    document.body.append(t);
  });
  return page;
}

// Real keys one after the other through the input protocol; ms per key.
async function tasten(page, selektor) {
  await page.evaluate((s) => {
    const f = document.querySelector(s);
    if (f.hidden) document.querySelector('.dbeschr').click();
    f.value = '';
    f.focus();
  }, selektor);
  const t0 = performance.now();
  for (const z of TEXT) await (z === '\n' ? page.keyboard.press('Enter') : page.keyboard.type(z));
  const ms = (performance.now() - t0) / TEXT.length;
  const angekommen = await page.evaluate((s) => document.querySelector(s).value, selektor);
  if (!angekommen.endsWith('Ende')) throw new Error(`${selektor}: keys lost: ${JSON.stringify(angekommen)}`);
  return ms;
}

const ordner = mkdtempSync(join(tmpdir(), 'merivo-tippen-bench-'));
const browser = await browserStarten();
try {
  const db = join(ordner, `bench-${EINTRAEGE}.db`);
  execFileSync(anleger, [db, String(EINTRAEGE)]);
  const server = await serverStarten({ programm, db });
  try {
    const offen = await server.api('GET', '/api/eintraege?ansicht=offen');
    const id = offen[Math.floor(offen.length / 2)].id;
    const werte = { dStand: [], dBeschreibung: [], boden: [] };
    const schluessel = { dStand: [], dBeschreibung: [], boden: [] };
    for (let r = 0; r < RUNDEN; r++) {
      const page = await seiteMitFeld(browser, server, id);
      for (const feld of Object.keys(werte)) {
        werte[feld].push(await page.evaluate(skriptProTaste, [`#${feld}`, TEXT]));
        schluessel[feld].push(await tasten(page, `#${feld}`));
      }
      // Nothing typed here may be sent: the page is left without a save.
      await page.context().close();
    }
    const boden = werte.boden;
    const b = { handler: median(boden.map((w) => w.handler)), danach: median(boden.map((w) => w.danach)), taste: median(schluessel.boden) };
    const f = (x) => `${x.toFixed(3).padStart(7)} ms`;
    const neben = (x, y) => `${f(x)} (floor ${y.toFixed(3)}, ×${(x / Math.max(y, 0.001)).toFixed(2)})`;
    console.log(`${EINTRAEGE} entries, entry open in the pane; ${TEXT.length} keys; medians of ${RUNDEN} runs; floor: a plain textarea on the same page`);
    for (const feld of ['dStand', 'dBeschreibung']) {
      const w = werte[feld];
      console.log(`${feld}:`);
      console.log(`  script per key (input handlers)    ${neben(median(w.map((x) => x.handler)), b.handler)}`);
      console.log(`  script per key (frame and layout)  ${neben(median(w.map((x) => x.danach)), b.danach)}`);
      console.log(`  key to key (input protocol)        ${neben(median(schluessel[feld]), b.taste)}`);
    }
  } finally {
    await server.beenden();
  }
} finally {
  await browser.close();
  rmSync(ordner, { recursive: true, force: true });
}
