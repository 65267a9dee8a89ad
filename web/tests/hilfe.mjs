// Shared set-up of the browser tests: the real program on a temporary database and a free port,
// Chromium driven by playwright-core, and small helpers to fill the database over HTTP.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const ZONE = 'Europe/Vienna';
const MERIVO = process.env.MERIVO;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// db: an existing database file to serve instead of a new empty one; env: more variables.
export async function serverStarten({ programm = MERIVO, db, env = {} } = {}) {
  if (!programm) throw new Error('MERIVO must name the built program');
  const ordner = mkdtempSync(join(tmpdir(), 'merivo-seite-'));
  const kind = spawn(programm, [], {
    env: { ...process.env, KH_DB: db || join(ordner, 'test.db'), SPDLOG_LEVEL: 'warn', KH_PORT: '0', TZ: ZONE, NO_COLOR: '1', DISPLAY: '', WAYLAND_DISPLAY: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const adresse = await new Promise((fertig, fehlschlag) => {
    let text = '';
    const uhr = setTimeout(() => fehlschlag(new Error(`no address from merivo: ${text}`)), 60000);
    kind.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) {
        clearTimeout(uhr);
        fertig(m[0]);
      }
    });
    kind.on('exit', (code) => fehlschlag(new Error(`merivo ended with ${code}: ${text}`)));
  });
  // Its standard error goes on into the test's output, which the test command keeps for a failure.
  kind.stderr.on('data', (d) => process.stderr.write(d));
  const basis = adresse.replace(/\/$/, '');
  return {
    basis,
    async api(methode, pfad, body) {
      const r = await fetch(basis + pfad, {
        method: methode,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await r.text();
      if (!r.ok) throw new Error(`${methode} ${pfad}: ${r.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async beenden() {
      kind.kill('SIGTERM');
      await new Promise((fertig) => (kind.exitCode !== null ? fertig() : kind.on('exit', fertig)));
      rmSync(ordner, { recursive: true, force: true });
    },
  };
}

export async function browserStarten() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page with the server's time zone and locale; errors of the page's script fail the test.
// finger: a touch screen (touch events on, as in Chromium's device emulation).
// skala: device pixels per CSS pixel (2 for a browser zoomed to 200 %).
export async function seiteOeffnen(browser, server, { breite = 1400, hoehe = 900, vorher, finger = false, skala = 1 } = {}) {
  const kontext = await browser.newContext({
    viewport: { width: breite, height: hoehe },
    deviceScaleFactor: skala,
    locale: 'de-AT',
    timezoneId: ZONE,
    hasTouch: finger,
  });
  // Generous limits for every wait: a loaded machine is slow, and only a state that never comes fails.
  kontext.setDefaultTimeout(60000);
  const page = await kontext.newPage();
  page.skriptFehler = [];
  page.on('pageerror', (e) => page.skriptFehler.push(String(e)));
  if (vorher) await vorher(page);
  await page.goto(server.basis + '/');
  await page.waitForFunction(() => typeof S !== 'undefined' && S.heute !== null);
  await page.waitForSelector('#liste > *');
  return page;
}

// Today in the server's zone, shifted by n days, as "YYYY-MM-DD".
export function tag(n = 0) {
  const jetzt = new Date(new Date().toLocaleString('en-US', { timeZone: ZONE }));
  const d = new Date(jetzt.getFullYear(), jetzt.getMonth(), jetzt.getDate() + n);
  const z = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${z(d.getMonth() + 1)}-${z(d.getDate())}`;
}

// Texts of the list rows in display order (titles only).
export async function zeilenTitel(page) {
  return page.$$eval('#liste .zeile .ztitel', (els) => els.map((e) => e.textContent));
}

export async function warteAufToast(page, text) {
  const t = page.locator('#toast');
  await t.filter({ hasText: text }).waitFor();
  return t.textContent();
}

// Runs fn with a fresh server (empty database) and a page on it; fuellen fills the database first.
export async function mitSeite(browser, optionen, fn) {
  const server = await serverStarten();
  try {
    if (optionen.fuellen) await optionen.fuellen(server);
    const page = await seiteOeffnen(browser, server, optionen);
    try {
      await fn(page, server);
      if (page.skriptFehler.length) throw new Error(`script errors: ${page.skriptFehler.join('; ')}`);
    } finally {
      await page.context().close();
    }
  } finally {
    await server.beenden();
  }
}

export async function eintrag(server, felder) {
  return server.api('POST', '/api/eintraege', felder);
}

export const woechentlich = { anzahl: 1, einheit: 'wochen', berechnung: 'fix_ab_faelligkeit' };

// The page's own clock, installed before it loads (time runs on as usual), and a count of the sync
// nudges the page sends (window.__wecken), taken when they are sent.
export async function uhrUndWecken(page) {
  await page.clock.install();
  await page.addInitScript(() => {
    window.__wecken = 0;
    const echt = window.fetch;
    window.fetch = function (pfad, ...rest) {
      if (String(pfad).endsWith('/api/abgleich/jetzt')) window.__wecken++;
      return echt.call(this, pfad, ...rest);
    };
  });
}

// Stops the page's clock and runs it on by ms at once: every timer due by then has fired, so that
// "nothing more happened" is shown, not waited for.
export async function uhrVorstellen(page, ms) {
  // The page's time runs on while this asks for it; a stop that is already past is tried further on.
  for (let vor = 500; ; vor *= 4) {
    try {
      await page.clock.pauseAt(await page.evaluate((v) => Date.now() + v, vor));
      break;
    } catch (e) {
      if (!String(e).includes('to the past') || vor > 60000) throw e;
    }
  }
  await page.clock.runFor(ms);
}

// Waits until pruefe() (sync or async) returns a truthy value and hands it back; a loaded machine
// may take long, so the limit is generous and only a state that never comes fails.
export async function bis(pruefe, was = 'the awaited state', ms = 60000) {
  const ende = Date.now() + ms;
  for (;;) {
    const wert = await pruefe();
    if (wert) return wert;
    if (Date.now() > ende) throw new Error(`timed out waiting for ${was}`);
    await new Promise((weiter) => setTimeout(weiter, 50));
  }
}
