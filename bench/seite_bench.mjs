// Page benchmark in Chromium against the real program:
//   node bench/seite_bench.mjs build/release/app/merivo build/release/bench/benchdb_anlegen
// For databases of 1,000 and 10,000 entries, medians of a few runs:
//   navigation → first screen drawn (rows or the empty state in the list, and a frame painted);
//   navigation → all rows drawn (the list no longer busy drawing the rest);
//   a completion click → the list redrawn without the row; since the completion animation keeps
//     the list for at least 700 ms, the time beyond that is shown too;
//   a click on a mode tile → the list redrawn, and → the reloaded list drawn.
// Each figure stands beside its floor measured in the same run on an empty database (for the
// completion: the same database with the one entry that is completed), as a ratio.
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
const ANIMATION = 700;
const ordner = mkdtempSync(join(tmpdir(), 'merivo-seite-bench-'));
const browser = await browserStarten();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Watches the list from the first script on: the time of the first frame painted with rows or an
// empty state in the list, and of the first frame painted with every row drawn. A time is taken
// in a task queued from the frame's callback, which runs once that frame is painted.
function beobachter() {
  window.__mess = { erst: null, alle: null };
  const nachBild = (fn) => setTimeout(() => fn(performance.now()), 0);
  const schauen = () => {
    const liste = document.querySelector('#liste');
    const da = liste && liste.querySelector('.zeile, .leer-block');
    if (da && window.__mess.erst === null) {
      window.__mess.erst = -1;
      nachBild((t) => { window.__mess.erst = t; });
    }
    if (da && !liste.hasAttribute('aria-busy') && window.__mess.alle === null) {
      window.__mess.alle = -1;
      nachBild((t) => { window.__mess.alle = t; });
    }
    if (window.__mess.alle === null) requestAnimationFrame(schauen);
    else window.__mess.fertig();
  };
  requestAnimationFrame(schauen);
  // Awaited from outside: polling from outside would run the test tool's own script in the page
  // while it loads.
  window.__mess.gemessen = new Promise((r) => {
    window.__mess.fertig = () => setTimeout(r, 0);
  });
}

async function neueSeite(server) {
  const kontext = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'de-AT', timezoneId: ZONE });
  const page = await kontext.newPage();
  await page.addInitScript(beobachter);
  await page.goto(server.basis + '/', { waitUntil: 'commit' });
  await page.evaluate(() => window.__mess.gemessen);
  return page;
}

// Navigation to the first screen and to every row drawn, with where the time went.
async function navigation(server) {
  const page = await neueSeite(server);
  const r = await page.evaluate(() => {
    const liste = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/eintraege?'));
    return {
      erst: window.__mess.erst,
      alle: window.__mess.alle,
      geladen: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      listeDa: liste ? liste.responseEnd : 0,
      anfrage: liste ? liste.responseEnd - liste.startTime : 0,
      bytes: liste ? liste.decodedBodySize : 0,
      zeilen: document.querySelectorAll('#liste .zeile').length,
    };
  });
  await page.context().close();
  return r;
}

// Time from fn() (run in the page) to the frame painted after the first change of the list's
// children, and to the frame painted after the list answer that fn() caused has been drawn.
async function bisNeuGezeichnet(page, fn) {
  return page.evaluate(async (quelltext) => {
    const nachBild = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const liste = document.querySelector('#liste');
    const t0 = performance.now();
    const gezeichnet = new Promise((r) => {
      const mo = new MutationObserver(() => {
        mo.disconnect();
        r();
      });
      mo.observe(liste, { childList: true });
    });
    const antwort = new Promise((r) => {
      const po = new PerformanceObserver((l) => {
        if (l.getEntries().some((e) => e.name.includes('/api/eintraege?') && e.startTime >= t0)) {
          po.disconnect();
          r();
        }
      });
      po.observe({ type: 'resource' });
    });
    (0, eval)(quelltext)();
    await gezeichnet;
    await nachBild();
    const neu = performance.now() - t0;
    await antwort;
    await nachBild();
    await nachBild();
    return { neu, geladen: performance.now() - t0 };
  }, fn.toString());
}

async function kachelKlicks(server) {
  const page = await neueSeite(server);
  const zeiten = [];
  // Every second click on the same tile returns to all entries.
  for (let i = 0; i < 2; i++) zeiten.push(await bisNeuGezeichnet(page, () => document.querySelector('#tiles .kachel.faellig').click()));
  await page.context().close();
  return zeiten;
}

// A completion of an open one-time entry without measurement that is on the first screen.
async function erledigung(server) {
  const offen = (await server.api('GET', '/api/eintraege?ansicht=offen')).filter((e) => !e.intervall && !e.messwert).map((e) => e.id);
  const page = await neueSeite(server);
  const id = await page.evaluate((ids) => ids.find((i) => document.querySelector(`#liste .zeile[data-id="${i}"] button.box`)), offen);
  const ms = await page.evaluate(async (i) => {
    const weg = new Promise((r) => {
      const mo = new MutationObserver(() => {
        if (!document.querySelector(`#liste .zeile[data-id="${i}"]`)) {
          mo.disconnect();
          r();
        }
      });
      mo.observe(document.querySelector('#liste'), { childList: true });
    });
    const t0 = performance.now();
    document.querySelector(`#liste .zeile[data-id="${i}"] button.box`).click();
    await weg;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  }, id);
  await page.context().close();
  return ms;
}

async function messen(name, db) {
  const server = await serverStarten({ programm, db });
  try {
    const nav = [];
    for (let i = 0; i < RUNDEN; i++) nav.push(await navigation(server));
    const kachel = [];
    for (let i = 0; i < Math.ceil(RUNDEN / 2); i++) kachel.push(...await kachelKlicks(server));
    const erl = [];
    for (let i = 0; i < RUNDEN; i++) {
      if (!db) await server.api('POST', '/api/eintraege', { titel: `Boden ${i}` });
      erl.push(await erledigung(server));
    }
    const m = (f) => median(nav.map(f));
    return {
      name,
      erst: m((n) => n.erst),
      alle: m((n) => n.alle),
      geladen: m((n) => n.geladen),
      listeDa: m((n) => n.listeDa),
      anfrage: m((n) => n.anfrage),
      bytes: nav[0].bytes,
      zeilen: m((n) => n.zeilen),
      kachel: median(kachel.map((k) => k.neu)),
      kachelGeladen: median(kachel.map((k) => k.geladen)),
      erledigung: median(erl),
    };
  } finally {
    await server.beenden();
  }
}

try {
  const boden = await messen('empty (floor)', null);
  const ergebnisse = [];
  for (const n of [1000, 10000]) {
    const db = join(ordner, `bench-${n}.db`);
    execFileSync(anleger, [db, String(n)]);
    ergebnisse.push(await messen(`${n} entries`, db));
  }
  const ms = (x) => `${x.toFixed(0).padStart(5)} ms`;
  const neben = (x, b) => `${ms(x)} (floor ${b.toFixed(0)}, ×${(x / b).toFixed(2)})`;
  console.log(`medians of ${RUNDEN} runs (tile clicks: ${2 * Math.ceil(RUNDEN / 2)}); floor: ${boden.name}, same run`);
  console.log(`floor: first screen ${ms(boden.erst)} [document ready ${boden.geladen.toFixed(0)}, list answer in ${boden.listeDa.toFixed(0)}]`);
  for (const r of ergebnisse) {
    console.log(`${r.name} (${r.zeilen} rows drawn at the end, list answer ${(r.bytes / 1e6).toFixed(2)} MB in ${r.anfrage.toFixed(0)} ms, in at ${r.listeDa.toFixed(0)}):`);
    console.log(`  navigation → first screen   ${neben(r.erst, boden.erst)}`);
    console.log(`  navigation → all rows drawn ${neben(r.alle, boden.alle)}`);
    console.log(`  completion → redraw         ${neben(r.erledigung, boden.erledigung)}; beyond the ${ANIMATION} ms animation ${(r.erledigung - ANIMATION).toFixed(0)} ms (floor ${(boden.erledigung - ANIMATION).toFixed(0)})`);
    console.log(`  tile click → redraw         ${neben(r.kachel, boden.kachel)}`);
    console.log(`  tile click → reloaded list  ${neben(r.kachelGeladen, boden.kachelGeladen)}`);
  }
} finally {
  await browser.close();
  rmSync(ordner, { recursive: true, force: true });
}
