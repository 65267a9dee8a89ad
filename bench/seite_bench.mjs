// Page benchmark in Chromium against the real program:
//   node bench/seite_bench.mjs build/release/app/merivo build/release/bench/benchdb_anlegen
// For databases of 1,000 and 10,000 entries: time from navigation to the drawn list, where that
// time goes (list request, JSON reading, drawing), and time from a completion click to the redrawn
// list. Floors measured in the same run: navigation to the drawn empty state of an empty database,
// and the 700 ms minimum of the completion animation.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { serverStarten, browserStarten, ZONE } from '../web/tests/hilfe.mjs';

const [programm, anleger] = process.argv.slice(2).map((p) => resolve(p));
if (!programm || !anleger) {
  console.error('usage: node bench/seite_bench.mjs MERIVO BENCHDB_ANLEGEN');
  process.exit(2);
}
const RUNDEN = 5;
const ordner = mkdtempSync(join(tmpdir(), 'merivo-seite-bench-'));
const browser = await browserStarten();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function neueSeite() {
  const kontext = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-AT', timezoneId: ZONE });
  return kontext.newPage();
}

// Navigation until the list (rows or empty state) is in the document and painted once.
async function navigation(server) {
  const page = await neueSeite();
  await page.goto(server.basis + '/');
  // Times in the page count from the start of the navigation.
  const gezeichnet = await page.waitForFunction(() => document.querySelector('#liste > *') && S.heute !== null && performance.now(), null, { polling: 'raf' });
  const gesamt = await gezeichnet.jsonValue();
  const teile = await page.evaluate(async () => {
    const ende = (teil) => (performance.getEntriesByType('resource').find((e) => e.name.includes(teil)) || {}).responseEnd || 0;
    const geladen = performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd;
    const liste = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/eintraege?'));
    if (!liste) return { geladen, listeDa: 0, zaehlerDa: ende('/api/zaehler') };
    const text = await (await fetch(liste.name)).text();
    let t = performance.now();
    JSON.parse(text);
    const json = performance.now() - t;
    t = performance.now();
    zeichneListe();
    void document.querySelector('#liste').offsetHeight;
    const zeichnen = performance.now() - t;
    return { geladen, listeDa: liste.responseEnd, zaehlerDa: ende('/api/zaehler'), anfrage: liste.responseEnd - liste.startTime, json, zeichnen, zeilen: document.querySelectorAll('#liste .zeile').length, bytes: text.length };
  }).catch(() => null);
  await page.context().close();
  return { gesamt, teile };
}

async function erledigung(server) {
  const page = await neueSeite();
  await page.goto(server.basis + '/');
  await page.waitForFunction(() => document.querySelectorAll('#liste .zeile').length > 0);
  const ms = await page.evaluate(async () => {
    const e = S.eintraege.find((x) => !x.messwert && !x.intervall && document.querySelector(`#liste .zeile[data-id="${x.id}"] button.box`));
    const zeile = document.querySelector(`#liste .zeile[data-id="${e.id}"]`);
    const weg = new Promise((r) => {
      const mo = new MutationObserver(() => {
        if (!document.querySelector(`#liste .zeile[data-id="${e.id}"]`)) {
          mo.disconnect();
          r();
        }
      });
      mo.observe(document.querySelector('#liste'), { childList: true });
    });
    const t0 = performance.now();
    zeile.querySelector('button.box').click();
    await weg;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
    return performance.now() - t0;
  });
  await page.context().close();
  return ms;
}

async function messen(name, db) {
  const server = await serverStarten({ programm, db });
  try {
    const nav = [];
    for (let i = 0; i < RUNDEN; i++) nav.push(await navigation(server));
    const erl = [];
    if (db) for (let i = 0; i < RUNDEN; i++) erl.push(await erledigung(server));
    const seite = (await (await fetch(server.basis + '/')).arrayBuffer()).byteLength;
    const t = nav.filter((n) => n.teile && n.teile.anfrage !== undefined).map((n) => n.teile);
    const alleTeile = nav.map((n) => n.teile).filter(Boolean);
    return {
      name,
      nav: median(nav.map((n) => n.gesamt)),
      anfrage: t.length ? median(t.map((x) => x.anfrage)) : 0,
      json: t.length ? median(t.map((x) => x.json)) : 0,
      zeichnen: t.length ? median(t.map((x) => x.zeichnen)) : 0,
      zeilen: t.length ? t[0].zeilen : 0,
      geladen: median(alleTeile.map((x) => x.geladen)),
      listeDa: t.length ? median(t.map((x) => Math.max(x.listeDa, x.zaehlerDa))) : median(alleTeile.map((x) => x.zaehlerDa)),
      bytes: t.length ? t[0].bytes : 0,
      erledigung: erl.length ? median(erl) : null,
      seite,
    };
  } finally {
    await server.beenden();
  }
}

try {
  const ergebnisse = [await messen('leer (floor)', null)];
  for (const n of [1000, 10000]) {
    const db = join(ordner, `bench-${n}.db`);
    execFileSync(anleger, [db, String(n)]);
    ergebnisse.push(await messen(`${n} entries`, db));
  }
  const boden = ergebnisse[0].nav;
  console.log(`page size: ${ergebnisse[0].seite} bytes; medians of ${RUNDEN} runs, milliseconds`);
  for (const r of ergebnisse) {
    console.log(`${r.name.padEnd(14)} navigation→list ${r.nav.toFixed(0).padStart(5)} (×${(r.nav / boden).toFixed(2)} floor)` +
      ` [document ready ${r.geladen.toFixed(0)}, answers in ${r.listeDa.toFixed(0)}]` +
      `  list request ${r.anfrage.toFixed(0)} (${(r.bytes / 1e6).toFixed(2)} MB, ${r.zeilen} rows)  JSON ${r.json.toFixed(1)}  drawing ${r.zeichnen.toFixed(0)}` +
      (r.erledigung == null ? '' : `  completion→redraw ${r.erledigung.toFixed(0)} (×${(r.erledigung / 700).toFixed(2)} of the 700 ms minimum)`));
  }
} finally {
  await browser.close();
  rmSync(ordner, { recursive: true, force: true });
}
