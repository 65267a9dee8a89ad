import { test, before, after } from 'node:test';
import http from 'node:http';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, zeilenTitel, serverStarten, seiteOeffnen, bis, warteAufToast } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

const gruppen = (page) => page.$$eval('#liste .gruppe', (gs) => gs.map((g) => [
  g.querySelector('.glabel').textContent,
  Array.from(g.querySelectorAll('.zeile .ztitel')).map((t) => t.textContent),
]));

const zeile = (page, titel) => page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${titel}$`) }) });

async function fuellen(s) {
  await eintrag(s, { titel: 'Heute fällig', faellig: tag(0) });
  await eintrag(s, { titel: 'Überfällig', faellig: tag(-3), kategorie_id: 1 });
  await eintrag(s, { titel: 'Morgen', faellig: tag(1) });
  await eintrag(s, { titel: 'Bald', faellig: tag(5) });
  await eintrag(s, { titel: 'Fern', faellig: tag(40) });
  await eintrag(s, { titel: 'Irgendwann' });
  const projekt = await eintrag(s, { titel: 'Projekt' });
  await eintrag(s, { titel: 'Schritt 1', eltern_id: projekt.id });
  await eintrag(s, { titel: 'Schritt 2', eltern_id: projekt.id });
  const versteckt = await eintrag(s, { titel: 'Versteckt', faellig: tag(0), prioritaet: 'hoch' });
  await s.api('POST', `/api/eintraege/${versteckt.id}/zurueckstellen`, { bis: tag(7) });
}

test('the open list groups by the page rules in display order', async () => {
  await mitSeite(browser, { fuellen }, async (page) => {
    const g = await gruppen(page);
    assert.deepEqual(g.map((x) => x[0]), ['Fällig', 'Nächste 14 Tage', 'Später', 'Ohne Termin', 'Vorhaben', 'Ausgeblendet']);
    assert.deepEqual(g[0][1], ['Überfällig', 'Heute fällig'], 'overdue before today, in server order');
    assert.deepEqual(g[3][1], ['Irgendwann', 'Projekt › Schritt 1', 'Projekt › Schritt 2']);
    assert.deepEqual(g[4][1], ['Projekt']);
    assert.equal(await page.isVisible('text=Versteckt'), false, 'hidden entries start collapsed');
    assert.equal(await zeile(page, 'Projekt').locator('.datum').textContent(), 'offen2');
  });
});

test('calendar blocks and date texts', async () => {
  await mitSeite(browser, { fuellen }, async (page) => {
    const faelle = [
      ['Überfällig', 'seit 3 Tagen', 'c-over', 'over'],
      ['Heute fällig', 'heute', 'c-today', 'today'],
      ['Morgen', 'morgen', 'c-soon', ''],
      ['Bald', 'in 5 Tagen', 'c-soon', ''],
      ['Irgendwann', null, null, 'ruhig blass'],
    ];
    for (const [titel, text, farbe, block] of faelle) {
      const z = zeile(page, titel);
      const chip = z.locator('.zmeta .m').first();
      if (text) {
        assert.equal(await chip.textContent(), text, titel);
        assert.match(await chip.getAttribute('class'), new RegExp(farbe), titel);
      }
      const klasse = await z.locator('.datum').getAttribute('class');
      assert.equal(klasse.replace('datum', '').trim(), block, titel);
    }
    assert.match(await zeile(page, 'Heute fällig').locator('.datum .dm').textContent(), /^heute$/);
    assert.match(await zeile(page, 'Morgen').locator('.datum .dm').textContent(), /^morgen$/);
    await page.click('#liste .gkopf[data-g="zurueckgestellt"]');
    const versteckt = zeile(page, 'Versteckt');
    await versteckt.waitFor();
    assert.match(await versteckt.locator('.zmeta .m').first().textContent(), /^ausgeblendet bis \d+\. \S+/);
    const geraet = await page.evaluate(async () => (await fetch('/api/geraet')).json());
    assert.equal(geraet['kh-zu'].zurueckgestellt, false, 'the collapsed groups are kept per device');
  });
});

test('tiles switch modes, a second click returns, and the title names the category', async () => {
  await mitSeite(browser, { fuellen }, async (page) => {
    assert.deepEqual(await page.$$eval('#tiles .zahl', (z) => z.map((x) => x.textContent)), ['0', '2', '0']);
    await page.click('.kachel.faellig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Fällig');
    assert.deepEqual(await zeilenTitel(page), ['Überfällig', 'Heute fällig']);
    await page.click('.kachel.faellig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Alle Einträge');
    await page.click('#navKat [data-kat="1"]');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Haus');
    await page.click('.kachel.faellig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Fällig · Haus');
    assert.deepEqual(await zeilenTitel(page), ['Überfällig']);
    await page.click('.kachel.wichtig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Nach Priorität · Haus');
  });
});

test('priority mode keeps a hidden high entry among the hidden ones', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await fuellen(s);
      await eintrag(s, { titel: 'Wichtig', faellig: tag(3), prioritaet: 'hoch' });
    },
  }, async (page) => {
    await page.click('.kachel.wichtig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Nach Priorität');
    const g = await gruppen(page);
    assert.deepEqual(g[0], ['Hohe Priorität', ['Wichtig']]);
    assert.deepEqual(g[g.length - 1], ['Ausgeblendet', ['Versteckt']]);
  });
});

test('a search with hits only elsewhere offers to search everywhere', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      for (const t of ['Ölwechsel Auto', 'Ölwechsel Rasenmäher']) {
        const e = await eintrag(s, { titel: t, faellig: tag(-1) });
        await s.api('POST', `/api/eintraege/${e.id}/erledigen`, {});
      }
      await eintrag(s, { titel: 'Reifen', faellig: tag(2) });
    },
  }, async (page) => {
    await page.fill('#suche', 'ölwechsel');
    await page.waitForSelector('#liste .leer-block .lt:text("Hier nicht gefunden")');
    assert.match(await page.textContent('#liste .leer-block'), /Ohne Filter: 2 Treffer \(Erledigt 2\)\./);
    await page.click('#liste [data-nav="ueberall"]');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Erledigt');
    assert.deepEqual((await zeilenTitel(page)).sort(), ['Ölwechsel Auto', 'Ölwechsel Rasenmäher']);
    const erster = page.locator('#liste .zeile').first();
    assert.equal(await erster.locator('.zmeta .m').first().textContent(), `erledigt ${await page.evaluate(() => datumKurz(S.heute))}`);
    assert.equal(await erster.locator('.datum').getAttribute('title'), await page.evaluate(() => `erledigt am ${datumLang(S.heute)}`));
    await page.fill('#suche', 'kein solches wort');
    await page.waitForSelector('#liste .lt:text("Nichts gefunden")');
    assert.match(await page.textContent('#liste .leer-block'), /„kein solches wort“ kommt in keinem Eintrag vor\./);
  });
});

test('one hit outside the category filter shows the singular banner', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Dach prüfen', faellig: tag(3), kategorie_id: 1 });
      await eintrag(s, { titel: 'Dach Carport', faellig: tag(4), kategorie_id: 2 });
    },
  }, async (page) => {
    await page.click('#navKat [data-kat="1"]');
    await page.waitForFunction(() => S.kategorie === 1 && document.querySelectorAll('#liste .zeile').length === 1);
    await page.fill('#suche', 'dach');
    const banner = page.locator('#liste .banner');
    await banner.waitFor();
    assert.match(await banner.textContent(), /^1 weiterer Treffer außerhalb des Filters \(Offen 1\)Überall suchen$/);
    await banner.locator('button').click();
    await page.waitForFunction(() => S.kategorie === null && document.querySelectorAll('#liste .zeile').length === 2);
  });
});

test('device settings shape the sidebar: numbers beside categories and the archive group', async () => {
  const faelle = [
    { einstellung: { 'kh-katzahl2': 'beides' }, haus: '21', garten: '1', archiv: true },
    { einstellung: { 'kh-katzahl2': 'faellig' }, haus: '1', garten: '', archiv: true },
    { einstellung: { 'kh-katzahl2': 'keine', 'kh-archiv': false }, haus: '', garten: '', archiv: false },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      fuellen: async (s) => {
        await s.api('PUT', '/api/geraet', f.einstellung);
        await eintrag(s, { titel: 'Dach', faellig: tag(0), kategorie_id: 1 });
        await eintrag(s, { titel: 'Keller', faellig: tag(9), kategorie_id: 1 });
        await eintrag(s, { titel: 'Beet', faellig: tag(9), kategorie_id: 2 });
      },
    }, async (page) => {
      const name = JSON.stringify(f.einstellung);
      const zahlen = (id) => page.$eval(`#navKat [data-kat="${id}"]`, (k) => Array.from(k.querySelectorAll('.navzahl, .badge')).map((x) => x.textContent).join(''));
      assert.equal(await zahlen(1), f.haus, name);
      assert.equal(await zahlen(2), f.garten, name);
      assert.equal(await page.isVisible('#navAndere'), f.archiv, name);
    });
  }
});

test('in a narrow window trash and done rows keep a readable title; words stay whole', async () => {
  const fuellenSchmal = async (s) => {
    const weg = await eintrag(s, { titel: 'Fitnessstudio Vertrag kündigen', faellig: tag(-1) });
    await s.api('DELETE', `/api/eintraege/${weg.id}`);
    const fertig = await eintrag(s, { titel: 'Fitnessstudio Beitrag zahlen' });
    await s.api('POST', `/api/eintraege/${fertig.id}/erledigen`, {});
  };
  // Each view's own action: the rows of the view shown before must not pass for the new ones.
  const AKTION = { papierkorb: 'wiederherstellen', erledigt: 'zuruecknehmen' };
  const faelle = [
    { ansicht: 'papierkorb', breite: 380 },
    { ansicht: 'papierkorb', breite: 430 },
    { ansicht: 'erledigt', breite: 380 },
    { ansicht: 'papierkorb', breite: 780 },
  ];
  await mitSeite(browser, { fuellen: fuellenSchmal }, async (page) => {
    for (const f of faelle) {
      const name = `${f.ansicht} at ${f.breite} px`;
      await page.setViewportSize({ width: 1400, height: 800 });
      await page.click(`#navAndere [data-ansicht="${f.ansicht}"]`);
      await page.waitForFunction(([a, knopf]) => S.ansicht === a && !document.querySelector('#liste[aria-busy]') &&
        document.querySelector(`#liste .zeile .zakt [data-a="${knopf}"]`), [f.ansicht, AKTION[f.ansicht]]);
      await page.setViewportSize({ width: f.breite, height: 800 });
      // A change of width may draw the list anew; measure a row that is laid out.
      await page.waitForFunction(() => {
        const z = document.querySelector('#liste .zeile');
        return z && z.getBoundingClientRect().width > 0;
      });
      const m = await page.$eval('#liste .zeile', (z) => {
        const titel = z.querySelector('.ztitel');
        const wort = document.createRange();
        wort.setStart(titel.firstChild, 0);
        wort.setEnd(titel.firstChild, 'Fitnessstudio'.length);
        const liste = document.querySelector('#liste');
        return {
          zeile: z.getBoundingClientRect().width,
          titel: titel.getBoundingClientRect().width,
          wortZeilen: wort.getClientRects().length,
          knoepfeRechts: Math.max(...Array.from(z.querySelectorAll('.zakt button'), (b) => b.getBoundingClientRect().right)),
          seitlich: liste.scrollWidth - liste.clientWidth,
        };
      });
      assert.ok(m.titel >= 120 && m.titel >= 0.4 * m.zeile, `${name}: title ${m.titel} px of ${m.zeile} px`);
      assert.equal(m.wortZeilen, 1, `${name}: "Fitnessstudio" is not broken`);
      assert.ok(m.knoepfeRechts <= f.breite, `${name}: the actions stay on screen`);
      assert.ok(m.seitlich <= 0, `${name}: the list does not scroll sideways`);
    }
  });
});
// A list longer than the first screen: 120 entries due within the next two weeks, 180 later. One
// server holds it for the tests below; its order is the server's.
let lang = null;

async function langeListe() {
  if (lang) return lang;
  const server = await serverStarten();
  for (let i = 0; i < 300; i += 30) {
    await Promise.all(Array.from({ length: 30 }, (_, k) => {
      const n = i + k;
      return eintrag(server, { titel: `Aufgabe ${String(n).padStart(3, '0')}`, faellig: tag(n < 120 ? 2 + Math.floor(n / 10) : 20 + Math.floor((n - 120) / 10)) });
    }));
  }
  await server.api('PUT', '/api/geraet', { 'kh-zufall': true });
  const ids = (await server.api('GET', '/api/eintraege?ansicht=offen')).map((e) => e.id);
  lang = { server, ids };
  return lang;
}

after(async () => { if (lang) await lang.server.beenden(); });

// A page on the long list whose clock stands still: the rows after the first screen stay undrawn
// until the test lets time run, unless the page draws them for the user.
async function mitLangerListe(fn) {
  const { server, ids } = await langeListe();
  const page = await seiteOeffnen(browser, server, {
    vorher: async (p) => {
      await p.clock.install();
      await p.clock.pauseAt(new Date(Date.now() + 1000));
    },
  });
  try {
    await fn(page, ids, server);
    if (page.skriptFehler.length) throw new Error(`script errors: ${page.skriptFehler.join('; ')}`);
  } finally {
    await page.context().close();
  }
}

const zeilenIds = (page) => page.$$eval('#liste .zeile', (zs) => zs.map((z) => Number(z.dataset.id)));

test('a long list draws its first screen at once and the other rows after it, in list order', async () => {
  await mitLangerListe(async (page, ids) => {
    const erst = await zeilenIds(page);
    assert.ok(erst.length > 10 && erst.length < 100, `${erst.length} rows drawn at first`);
    assert.deepEqual(erst, ids.slice(0, erst.length));
    assert.equal(await page.getAttribute('#liste', 'aria-busy'), 'true');
    assert.deepEqual(await page.$$eval('#liste .gzahl', (z) => z.map((x) => x.textContent)), ['120', '180'], 'heads count the rows not drawn yet');
    await page.clock.runFor(1000);
    assert.deepEqual(await zeilenIds(page), ids);
    assert.equal(await page.getAttribute('#liste', 'aria-busy'), null);
    assert.equal(await page.locator('#liste .ausstehend').count(), 0);
  });
});

test('search finds a row that is not drawn yet', async () => {
  await mitLangerListe(async (page, ids) => {
    assert.equal(await page.locator('#liste .zeile .ztitel:text-is("Aufgabe 299")').count(), 0);
    await page.fill('#suche', 'aufgabe 299');
    await page.clock.runFor(200);
    await bis(async () => (await zeilenTitel(page)).join() === 'Aufgabe 299', 'the one hit');
    assert.equal(await page.isVisible('#liste .zeile'), true);
    assert.deepEqual(await zeilenIds(page), [ids[299]]);
  });
});

test('Tab goes on from the last row drawn at first to the rows after it', async () => {
  await mitLangerListe(async (page, ids) => {
    const n = (await zeilenIds(page)).length;
    await page.focus(`#liste .zeile[data-id="${ids[n - 2]}"]`);
    const besucht = [];
    for (let i = 0; i < 15 && besucht.length < 4; i++) {
      const id = await page.evaluate(() => {
        const z = document.activeElement.closest('#liste .zeile');
        return z && document.activeElement === z ? Number(z.dataset.id) : null;
      });
      if (id !== null) besucht.push(id);
      await page.keyboard.press('Tab');
    }
    assert.deepEqual(besucht, ids.slice(n - 2, n + 2));
  });
});

// The rows in view after scrolling: null while a spacer for rows not drawn yet is in view.
const zeilenImBlick = (page) => page.$eval('#liste', (l) => {
  const r = l.getBoundingClientRect();
  const imBlick = (x) => {
    const q = x.getBoundingClientRect();
    return q.height > 0 && q.bottom > r.top && q.top < r.bottom;
  };
  if (Array.from(l.querySelectorAll('.ausstehend')).some(imBlick)) return null;
  const ids = Array.from(l.querySelectorAll('.zeile')).filter(imBlick).map((z) => Number(z.dataset.id));
  return ids.length ? ids : null;
});

test('scrolling into rows not drawn yet draws them', async () => {
  await mitLangerListe(async (page, ids) => {
    for (const anteil of [0.4, 1]) {
      await page.$eval('#liste', (l, a) => { l.scrollTop = (l.scrollHeight - l.clientHeight) * a; }, anteil);
      const gesehen = await bis(() => zeilenImBlick(page), `rows in view at ${anteil}`);
      assert.ok(ids.indexOf(gesehen[0]) > 50, `rows far down the list at ${anteil}`);
    }
  });
});

test('the dice picks among all open rows, drawn or not', async () => {
  await mitLangerListe(async (page, ids) => {
    // The last row first, while only the first screen is drawn.
    const faelle = [[0.999999, ids[299]], [0, ids[0]]];
    for (const [zufall, erwartet] of faelle) {
      await page.evaluate((z) => { Math.random = () => z; }, zufall);
      await page.click('#wuerfel');
      await page.clock.runFor(500);
      await page.waitForFunction((id) => S.detail && S.detail.id === id, erwartet);
      assert.deepEqual(await page.$$eval('#liste .zeile.sel', (z) => z.map((x) => Number(x.dataset.id))), [erwartet], `random ${zufall}`);
    }
  });
});

test('a row drawn on scrolling can be dragged onto a category', async () => {
  await mitLangerListe(async (page, ids, server) => {
    await page.$eval('#liste', (l) => { l.scrollTop = (l.scrollHeight - l.clientHeight) * 0.7; });
    const gesehen = await bis(() => zeilenImBlick(page), 'rows in view');
    const id = gesehen[Math.floor(gesehen.length / 2)];
    assert.ok(ids.indexOf(id) >= 50, 'the row was not drawn at first');
    const box = async (sel) => {
      const r = await page.locator(sel).boundingBox();
      return [r.x + r.width / 2, r.y + r.height / 2];
    };
    const [x, y] = await box(`#liste .zeile[data-id="${id}"] .ztitel`);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y + 12, { steps: 3 });
    const [zx, zy] = await box('#navKat [data-kat="2"]');
    await page.mouse.move(zx, zy, { steps: 8 });
    await page.mouse.up();
    await warteAufToast(page, 'ist jetzt in');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).kategorie_id, 2);
  });
});

test('a change sent while a completion plays is not undone by the list fetched for the completion', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Rasen mähen', faellig: tag(0) });
      await eintrag(s, { titel: 'Fenster putzen', faellig: tag(3) });
    },
    vorher: async (p) => {
      await p.clock.install();
      await p.clock.pauseAt(new Date(Date.now() + 1000));
    },
  }, async (page) => {
    const vorab = page.waitForResponse((r) => r.url().includes('/api/eintraege?'));
    await page.click('#liste .zeile:has(.ztitel:text-is("Rasen mähen")) button.box');
    await vorab;
    await page.fill('#neu', 'Blumen gießen');
    await page.press('#neu', 'Enter');
    await page.locator('#liste .ztitel:text-is("Blumen gießen")').waitFor();
    await page.clock.runFor(800);
    await warteAufToast(page, 'erledigt');
    await bis(async () => (await zeilenTitel(page)).sort().join() === 'Blumen gießen,Fenster putzen', 'the list with the new entry', 15000);
  });
});

// Between page and server: passes everything, but of a list answer only the first `vorne` bytes
// until `frei()` is called, as a slow connection would, or `abbrechen()` cuts the connection there.
// After either, or while `halten` is false, list answers pass whole. Host and Origin are the
// server's, so it takes the page's requests as its own page's.
async function zurueckhaltenderWeg(server, vorne) {
  const ziel = new URL(server.basis);
  let loslassen;
  let freigabe = null;
  const haltenAb = () => { freigabe = new Promise((r) => { loslassen = r; }); };
  haltenAb();
  const weg = http.createServer((anfrage, antwort) => {
    const kopf = { ...anfrage.headers, host: ziel.host };
    if (kopf.origin) kopf.origin = ziel.origin;
    const weiter = http.request({ host: ziel.hostname, port: ziel.port, path: anfrage.url, method: anfrage.method, headers: kopf }, (a) => {
      antwort.writeHead(a.statusCode, a.headers);
      if (!anfrage.url.startsWith('/api/eintraege?')) {
        a.pipe(antwort);
        return;
      }
      const teile = [];
      a.on('data', (d) => teile.push(d));
      a.on('end', async () => {
        const alles = Buffer.concat(teile);
        if (!freigabe) {
          antwort.end(alles);
          return;
        }
        antwort.write(alles.subarray(0, vorne));
        const wie = await freigabe;
        if (wie === 'ab') antwort.destroy();
        else antwort.end(alles.subarray(vorne));
      });
    });
    anfrage.pipe(weiter);
  });
  await new Promise((r) => weg.listen(0, '127.0.0.1', r));
  const lassen = (wie) => { const f = freigabe; freigabe = null; if (f) loslassen(wie); };
  return {
    basis: `http://127.0.0.1:${weg.address().port}`,
    frei: () => lassen('ganz'),
    abbrechen: () => lassen('ab'),
    haltenAb,
    schliessen: () => new Promise((r) => { lassen('ganz'); weg.closeAllConnections(); weg.close(r); }),
  };
}

test('a long list answer shows its first screen from the rows already in, then the whole list', async () => {
  // Long titles make a few hundred rows a long answer.
  const server = await serverStarten();
  const weg = { schliessen: async () => {} };
  try {
    const lang = 'x'.repeat(900);
    for (let i = 0; i < 300; i += 50) {
      await Promise.all(Array.from({ length: 50 }, (_, k) => eintrag(server, { titel: `Aufgabe ${String(i + k).padStart(3, '0')} ${lang}`, faellig: tag(1 + Math.floor((i + k) / 30)) })));
    }
    await eintrag(server, { titel: 'Später', faellig: tag(60) });
    const ids = (await server.api('GET', '/api/eintraege?ansicht=offen')).map((e) => e.id);
    Object.assign(weg, await zurueckhaltenderWeg(server, 64 * 1024));
    const page = await seiteOeffnen(browser, { basis: weg.basis });
    try {
      const erst = await zeilenIds(page);
      assert.ok(erst.length >= 10, `${erst.length} rows drawn ahead`);
      assert.deepEqual(erst, ids.slice(0, erst.length), 'the first rows in list order');
      assert.equal(await page.getAttribute('#liste', 'aria-busy'), 'true');
      assert.deepEqual(await page.$$eval('#liste .gzahl', (z) => z.map((x) => x.textContent)), [''], 'no count before every row is known');
      weg.frei();
      await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]'));
      assert.deepEqual(await zeilenIds(page), ids);
      assert.deepEqual(await page.$$eval('#liste .gzahl', (z) => z.map((x) => x.textContent)), ['300', '1']);
      if (page.skriptFehler.length) throw new Error(`script errors: ${page.skriptFehler.join('; ')}`);
    } finally {
      await page.context().close();
    }
  } finally {
    await weg.schliessen();
    await server.beenden();
  }
});

test('a list answer cut off after its first screen leaves no list that looks whole, and offers to load again', async () => {
  const server = await serverStarten();
  const weg = { schliessen: async () => {} };
  try {
    const lang = 'x'.repeat(900);
    for (let i = 0; i < 300; i += 50) {
      await Promise.all(Array.from({ length: 50 }, (_, k) => eintrag(server, { titel: `Aufgabe ${String(i + k).padStart(3, '0')} ${lang}`, faellig: tag(1 + Math.floor((i + k) / 30)), kategorie_id: 1 })));
    }
    await eintrag(server, { titel: 'Anderswo', faellig: tag(60), kategorie_id: 2 });
    Object.assign(weg, await zurueckhaltenderWeg(server, 64 * 1024));
    weg.frei();
    const page = await seiteOeffnen(browser, { basis: weg.basis });
    try {
      await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]') && document.querySelectorAll('#liste .zeile').length === 301);
      weg.haltenAb();
      await page.click('#navKat [data-kat="1"]');
      await page.waitForFunction(() => S.kategorie === 1 && document.querySelector('#liste[aria-busy] .zeile') &&
        !document.querySelector('#liste .zeile .ztitel').textContent.startsWith('Anderswo'));
      weg.abbrechen();
      await page.locator('#liste .lt', { hasText: 'Die Liste kam nicht vollständig an' }).waitFor();
      assert.equal(await page.locator('#liste .zeile').count(), 0, 'no row of the broken list stays');
      assert.equal(await page.getAttribute('#liste', 'aria-busy'), null, 'the list is not busy any more');
      await page.click('#liste [data-nav="nochmal"]');
      await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]') && document.querySelectorAll('#liste .zeile').length === 300);
      assert.deepEqual(await page.$$eval('#liste .gzahl', (z) => z.map((x) => x.textContent)), ['300']);
      if (page.skriptFehler.length) throw new Error(`script errors: ${page.skriptFehler.join('; ')}`);
    } finally {
      await page.context().close();
    }
  } finally {
    await weg.schliessen();
    await server.beenden();
  }
});

// Ten thousand open entries, imported in two files (an import takes 5000 at most), due over the
// next 300 days; the dice is on.
async function zehntausend(server) {
  for (let teil = 0; teil < 2; teil++) {
    const zeilen = ['TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,DATE_LANG,TIMEZONE'];
    for (let i = teil * 5000; i < (teil + 1) * 5000; i++) zeilen.push(`task,Aufgabe ${String(i).padStart(5, '0')},,4,1,,,${tag(1 + (i % 300))},en,`);
    const v = await server.api('POST', '/api/import/vorschau', { dateiname: 'aufgaben.csv', text: zeilen.join('\r\n') });
    await server.api('POST', '/api/import', { format: v.format, eintraege: v.eintraege });
  }
  await server.api('PUT', '/api/geraet', { 'kh-zufall': true });
}

test('the dice at 10,000 entries brings its pick into view, at once when motion is reduced', async () => {
  const server = await serverStarten();
  try {
    await zehntausend(server);
    for (const bewegung of ['no-preference', 'reduce']) {
      const page = await seiteOeffnen(browser, server, { vorher: (p) => p.emulateMedia({ reducedMotion: bewegung }) });
      try {
        for (const zufall of [0.3, 0.97, 0.05, 0.6]) {
          const name = `${bewegung}, random ${zufall}`;
          await page.evaluate((z) => { Math.random = () => z; }, zufall);
          // Whether the picked row is in the list's view in the moment it is marked.
          const sofort = page.evaluate(() => new Promise((fertig) => {
            const liste = document.querySelector('#liste');
            const alt = S.auswahl;
            const beobachter = new MutationObserver(() => {
              const z = liste.querySelector('.zeile.sel');
              if (!z || Number(z.dataset.id) === alt) return;
              beobachter.disconnect();
              const [l, r] = [liste.getBoundingClientRect(), z.getBoundingClientRect()];
              fertig(r.top >= l.top && r.bottom <= l.bottom);
            });
            beobachter.observe(liste, { subtree: true, attributes: true, attributeFilter: ['class'] });
          }));
          await page.keyboard.press('w');
          assert.equal(await sofort, bewegung === 'reduce', `${name}: in view at once only with reduced motion`);
          // In view once the whole list is drawn and the row stands still, and still after some frames.
          const imBlick = () => page.evaluate(() => new Promise((fertig) => {
            const liste = document.querySelector('#liste');
            const z = liste.querySelector('.zeile.sel');
            const lage = () => z.getBoundingClientRect().top;
            const vorher = lage();
            let n = 0;
            const weiter = () => {
              if (++n < 10) { requestAnimationFrame(weiter); return; }
              const [l, r] = [liste.getBoundingClientRect(), z.getBoundingClientRect()];
              fertig(!liste.hasAttribute('aria-busy') && lage() === vorher && r.top >= l.top && r.bottom <= l.bottom);
            };
            requestAnimationFrame(weiter);
          }));
          await bis(imBlick, `the pick in view (${name})`);
          // The pane loads the pick from the server, which may answer late on a busy machine.
          await bis(() => page.evaluate(() => S.detail && S.detail.id === S.auswahl), `the pane shows the pick (${name})`);
        }
        if (page.skriptFehler.length) throw new Error(`script errors: ${page.skriptFehler.join('; ')}`);
      } finally {
        await page.context().close();
      }
    }
  } finally {
    await server.beenden();
  }
});

// The list's scroll position and the first row in view, with its place on screen.
const listenLage = (page) => page.evaluate(() => {
  const liste = document.querySelector('#liste');
  const oben = liste.getBoundingClientRect().top;
  const z = Array.from(liste.querySelectorAll('.zeile')).find((x) => x.getBoundingClientRect().bottom > oben + 1);
  return { scrollTop: liste.scrollTop, id: Number(z.dataset.id), oben: Math.round(z.getBoundingClientRect().top) };
});

const zweiBilder = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The list's place once it stands still.
async function stilleLage(page) {
  let vorher = await listenLage(page);
  for (let i = 0; i < 200; i++) {
    await zweiBilder(page);
    const jetzt = await listenLage(page);
    if (JSON.stringify(jetzt) === JSON.stringify(vorher)) return jetzt;
    vorher = jetzt;
  }
  throw new Error('the list never stands still');
}

// Waits until the list standing now has been drawn anew and every row of the new one is drawn.
async function neuGezeichnet(page, ausloesen) {
  await page.$eval('#liste > :first-child', (el) => { el.dataset.alt = '1'; });
  await ausloesen();
  await page.waitForFunction(() => !document.querySelector('#liste [data-alt]') && !document.querySelector('#liste[aria-busy]'));
  await zweiBilder(page);
}

test('a list scrolled to its end stays there when it is drawn anew, also with the clicked row focused', async () => {
  // 65 rows of uneven height (every fourth title wraps), so that a list drawn anew at estimated
  // heights would show other rows at the old scroll position.
  const fuellen = async (s) => {
    for (let i = 0; i < 65; i++) {
      const lang = i % 4 === 0 ? ' mit einem langen Zusatz, der in einer schmalen Liste über zwei Zeilen reicht und noch weiter geht' : '';
      await eintrag(s, { titel: `Aufgabe ${String(i).padStart(2, '0')}${lang}`, faellig: tag(1 + i), kategorie_id: i % 3 ? 1 : null });
    }
  };
  // Pretends the sync has read a change in: the page reloads list and master data.
  const syncMeldet = async (page) => {
    await page.route('**/api/abgleich', async (route) => {
      const antwort = await route.fetch();
      const z = await antwort.json();
      await route.fulfill({ response: antwort, json: { ...z, eingelesen: z.eingelesen + 1 } });
    });
    await page.evaluate(() => abgleichPruefen());
    await page.unroute('**/api/abgleich');
  };
  const faelle = [
    { fall: 'the window gets the focus back', gleicheLage: true, tun: (page) => page.evaluate(() => window.dispatchEvent(new Event('focus'))) },
    { fall: 'a sync poll finds news', gleicheLage: true, tun: syncMeldet },
    {
      fall: 'an entry from another device lands above the rows in view', gleicheLage: false,
      tun: async (page, server) => { await eintrag(server, { titel: 'Von drüben', faellig: tag(1) }); await syncMeldet(page); },
    },
    {
      fall: 'a change saved in the pane', gleicheLage: true, imPane: true,
      tun: async (page) => { await page.fill('#dTitel', 'Aufgabe 00 umbenannt'); await page.press('#dTitel', 'Tab'); },
    },
  ];
  await mitSeite(browser, { fuellen, breite: 1400, hoehe: 800 }, async (page, server) => {
    await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]'));
    await page.click('#liste .zeile .ztitel');
    await page.waitForFunction(() => S.detail && document.activeElement.matches('#liste .zeile'));
    const fokussiert = await page.evaluate(() => document.activeElement.dataset.id);
    await page.mouse.move(500, 500);
    for (const f of faelle) {
      // Rows coming into view take their real height, which may move the end further down.
      await bis(async () => {
        await page.mouse.wheel(0, 100000);
        return page.$eval('#liste', (l) => l.scrollTop > 0 && l.scrollTop + l.clientHeight >= l.scrollHeight - 1);
      }, `${f.fall}: the end of the list`);
      const vorher = await stilleLage(page);
      assert.ok(vorher.scrollTop > 2000, `${f.fall}: scrolled far down (${vorher.scrollTop} px)`);
      await neuGezeichnet(page, () => f.tun(page, server));
      const nachher = await stilleLage(page);
      assert.deepEqual([nachher.id, nachher.oben], [vorher.id, vorher.oben], `${f.fall}: the same row in the same place`);
      if (f.gleicheLage) assert.equal(nachher.scrollTop, vorher.scrollTop, `${f.fall}: the scroll position`);
      if (!f.imPane) assert.equal(await page.evaluate(() => document.activeElement.dataset.id), fokussiert, `${f.fall}: the row keeps the focus`);
    }
  });
});

test('the list is no live region: a search announces the number of its hits once, an action its message', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      for (const titel of ['Dach prüfen', 'Dach Carport', 'Keller']) await eintrag(s, { titel, faellig: tag(2) });
    },
  }, async (page) => {
    // Live regions that hold list rows or lie inside the list.
    const listeLebt = () => page.$$eval('[aria-live], [role="status"], [role="alert"], [role="log"]', (rs) =>
      rs.filter((r) => r.querySelector('.zeile') || r.closest('#liste')).map((r) => r.id || r.localName));
    assert.deepEqual(await listeLebt(), []);
    const stand = page.locator('#suchStand[role="status"]');
    const faelle = [['dach', '2 Einträge gefunden'], ['dach prüfen', '1 Eintrag gefunden'], ['kein solches wort', 'Keine Einträge gefunden'], ['', '']];
    for (const [suche, gesagt] of faelle) {
      await page.fill('#suche', suche);
      await page.waitForFunction(([s, g]) => S.suche === s && document.querySelector('#suchStand').textContent === g, [suche, gesagt]);
      const kasten = await stand.boundingBox();
      assert.ok(kasten.width <= 1 && kasten.height <= 1, `${suche}: read, not shown`);
      assert.deepEqual(await listeLebt(), [], `${suche}: no live region around the rows`);
    }
    // A reload of the same search says nothing again.
    await page.fill('#suche', 'dach');
    await page.waitForFunction(() => document.querySelector('#suchStand').textContent === '2 Einträge gefunden');
    await page.evaluate(() => {
      window.__gesagt = 0;
      new MutationObserver(() => { window.__gesagt++; }).observe(document.querySelector('#suchStand'), { childList: true, characterData: true, subtree: true });
    });
    const neu = page.waitForResponse((r) => r.url().includes('/api/eintraege?'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await neu;
    await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]'));
    assert.equal(await page.evaluate(() => window.__gesagt), 0);
    await page.locator('#liste .zeile', { hasText: 'Dach Carport' }).locator('[data-a="erledigen"]').click();
    await warteAufToast(page, '„Dach Carport“ erledigt');
    assert.equal(await page.getAttribute('#toast', 'role'), 'status');
  });
});

test('completing a project row at the end of the list keeps the rows in view where they stood', async () => {
  const fuellen = async (s) => {
    for (let i = 0; i < 40; i++) await eintrag(s, { titel: `Aufgabe ${String(i).padStart(2, '0')}`, faellig: tag(1 + i) });
    const projekt = await eintrag(s, { titel: 'Projekt am Ende' });
    for (let i = 0; i < 4; i++) await eintrag(s, { titel: `Schritt ${i}`, eltern_id: projekt.id });
  };
  await mitSeite(browser, { fuellen, breite: 1400, hoehe: 800 }, async (page, server) => {
    await page.waitForFunction(() => !document.querySelector('#liste[aria-busy]'));
    await page.mouse.move(500, 500);
    await bis(async () => {
      await page.mouse.wheel(0, 100000);
      return page.$eval('#liste', (l) => l.scrollTop > 0 && l.scrollTop + l.clientHeight >= l.scrollHeight - 1);
    }, 'the end of the list');
    const vorher = await stilleLage(page);
    await page.click('[aria-label="Erledigt: Projekt am Ende"]');
    await page.waitForFunction(() => !document.querySelector('[aria-label="Erledigt: Projekt am Ende"]'));
    const nachher = await stilleLage(page);
    assert.deepEqual([nachher.id, nachher.oben], [vorher.id, vorher.oben], 'the same row in the same place');
    assert.equal((await server.api('GET', '/api/eintraege?ansicht=erledigt')).length, 1);
    // Scrolling back up takes the room after the rows away again.
    await page.mouse.wheel(0, -300);
    await bis(() => page.$eval('#liste', (l) => !l.querySelector('.auslauf') || l.querySelector('.auslauf').offsetHeight === 0), 'no room left after the rows');
  });
});

test('the list shows what the search box shows, whatever changed the box, in every view', async () => {
  // weg: how the search is left or emptied; box: what the box shows after it, and so the filter.
  const faelle = [
    { weg: 'Escape', box: 'pickerl' },
    { weg: 'select all and Delete', box: '' },
    { weg: 'Backspace to the start', box: '' },
    { weg: 'the box\'s clear button', box: '' },
  ];
  // The views in turn (a second click on a tile returns to all entries) and the rows each shows,
  // with and without the search for "pickerl".
  const ansichten = [
    { wahl: '[data-nav="alle"]', titel: 'Alle Einträge', mit: ['Pickerl machen'], ohne: ['Fenster putzen', 'Heizung entlüften', 'Pickerl machen', 'Zahnarzt'] },
    { wahl: '.kachel.faellig', titel: 'Fällig', mit: ['Pickerl machen'], ohne: ['Heizung entlüften', 'Pickerl machen'] },
    { wahl: '.kachel.faellig', titel: 'Alle Einträge', mit: ['Pickerl machen'], ohne: ['Fenster putzen', 'Heizung entlüften', 'Pickerl machen', 'Zahnarzt'] },
    { wahl: '#navAndere [data-ansicht="erledigt"]', titel: 'Erledigt', mit: ['Erledigtes Pickerl'], ohne: ['Erledigtes Pickerl', 'Keller'] },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      fuellen: async (s) => {
        await eintrag(s, { titel: 'Pickerl machen', faellig: tag(0) });
        await eintrag(s, { titel: 'Heizung entlüften', faellig: tag(-2) });
        await eintrag(s, { titel: 'Fenster putzen', faellig: tag(3) });
        await eintrag(s, { titel: 'Zahnarzt' });
        for (const titel of ['Erledigtes Pickerl', 'Keller']) {
          const e = await eintrag(s, { titel });
          await s.api('POST', `/api/eintraege/${e.id}/erledigen`, {});
        }
      },
    }, async (page) => {
      await page.keyboard.press('/');
      await page.keyboard.type('pickerl');
      await page.waitForFunction(() => S.suche === 'pickerl' && document.querySelectorAll('#liste .zeile').length === 1);
      if (f.weg === 'Escape') await page.keyboard.press('Escape');
      else if (f.weg === 'select all and Delete') {
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Delete');
      } else if (f.weg === 'Backspace to the start') {
        for (let i = 0; i < 'pickerl'.length; i++) await page.keyboard.press('Backspace');
      } else {
        const k = await page.locator('#suche').boundingBox();
        await page.mouse.move(k.x + k.width / 2, k.y + k.height / 2);
        await page.mouse.click(k.x + k.width - 10, k.y + k.height / 2);
      }
      assert.equal(await page.inputValue('#suche'), f.box, `${f.weg}: the box`);
      if (f.weg === 'Escape') assert.notEqual(await page.evaluate(() => document.activeElement.id), 'suche', 'Escape leaves the box');
      for (const a of ansichten) {
        await page.click(a.wahl);
        const soll = (f.box ? a.mit : a.ohne).join();
        await bis(async () => (await page.textContent('#titel')) === a.titel && (await zeilenTitel(page)).sort().join() === soll,
          `${f.weg}, then ${a.titel}: ${soll}`, 15000).catch(async (e) => {
          throw new Error(`${e.message}; shown: ${await page.textContent("#titel")}: ${(await zeilenTitel(page)).sort().join()}`);
        });
        assert.equal(await page.inputValue('#suche'), f.box, `${f.weg}, then ${a.titel}: the box`);
      }
    });
  }
});
