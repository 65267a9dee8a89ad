import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, zeilenTitel, warteAufToast, bis, serverStarten, seiteOeffnen, uhrUndWecken, uhrVorstellen } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

test('an empty database starts on all entries with zero counters and the empty state', async () => {
  await mitSeite(browser, {}, async (page) => {
    assert.equal(await page.textContent('#titel'), 'Alle Einträge');
    const kacheln = await page.$$eval('#tiles .kachel', (k) => k.map((x) => x.textContent));
    assert.deepEqual(kacheln, ['Dringend0', 'Fällig0', 'Priorität0']);
    assert.equal(await page.$$eval('#navKat .badge', (b) => b.length), 0);
    assert.equal(await page.textContent('#navKat [data-nav="alle"] .navzahl'), '');
    assert.match(await page.textContent('#liste .lt'), /Alles erledigt/);
    assert.ok(await page.isVisible('#liste [data-nav="import"]'));
    assert.notEqual(await page.textContent('#heuteText'), '');
  });
});

test('the formatters follow the page rules for dates and numbers', async () => {
  await mitSeite(browser, {}, async (page) => {
    const r = await page.evaluate(() => {
      S.heute = '2026-01-31';
      return {
        monat: isoVon(plusMonate(zuDatum('2026-01-31'), 1)),
        in14: relativ('2026-02-14'),
        in15: relativ('2026-02-15'),
        gestern: relativ('2026-01-30'),
        seit: relativ('2026-01-20'),
        kurz: datumKurz('2026-01-05'),
        kurzJahr: datumKurz('2027-01-05'),
        zahlen: ['12,4', ' 1 234 ', '1.234,5', ''].map(leseZahl),
        zahl: zahl(1234.567),
        iv: [ivText({ anzahl: 1, einheit: 'tage', berechnung: 'fix_ab_faelligkeit' }),
          ivText({ anzahl: 3, einheit: 'monate', berechnung: 'ab_erledigung', saisonpause: { von_monat: 11, bis_monat: 2 } })],
        woche: (() => { S.heute = '2026-12-14'; const mo = schnellDatum('woche'); S.heute = '2026-12-13'; return [mo, schnellDatum('woche')]; })(),
        esc: esc(`<b a="1">'&`),
      };
    });
    assert.equal(r.monat, '2026-02-28');
    assert.equal(r.in14, 'in 14 Tagen');
    assert.equal(r.in15, '15. Feb');
    assert.equal(r.gestern, 'gestern');
    assert.equal(r.seit, 'seit 11 Tagen');
    assert.equal(r.kurz, '5. Jän');
    assert.equal(r.kurzJahr, '5. Jän 27');
    assert.deepEqual(r.zahlen.slice(0, 2), [12.4, 1234]);
    assert.ok(Number.isNaN(r.zahlen[2]));
    assert.equal(r.zahlen[3], null);
    assert.match(r.zahl, /^1\s234,57$/);
    assert.deepEqual(r.iv, ['jeden Tag', 'alle 3 Monate ab Erledigung · Pause Nov–Feb']);
    assert.deepEqual(r.woche, ['2026-12-21', '2026-12-14']);
    assert.equal(r.esc, '&lt;b a=&quot;1&quot;&gt;&#39;&amp;');
  });
});

test('a server error without a JSON body shows the status in an error toast', async () => {
  await mitSeite(browser, { vorher: uhrUndWecken }, async (page) => {
    await page.route('**/api/eintraege', (route) =>
      route.request().method() === 'POST' ? route.fulfill({ status: 500, body: 'kaputt' }) : route.continue());
    await page.fill('#neu', 'Geht nicht');
    await page.press('#neu', 'Enter');
    const text = await warteAufToast(page, 'Fehler');
    assert.equal(text, 'Der Server antwortet mit Fehler 500.');
    assert.equal(await page.getAttribute('#toast', 'role'), 'alert');
    assert.equal(await page.inputValue('#neu'), 'Geht nicht');
    await uhrVorstellen(page, 5000);
    assert.equal(await page.evaluate(() => window.__wecken), 0, 'a failed change wakes no sync');
  });
});

test('hostile titles and names reach the page as text only', async () => {
  const boese = `<img src=x onerror="window.__boese=1">"'&`;
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('POST', '/api/kategorien', { name: `<b>${boese}</b>`, farbe: 'red;background:url(x)' });
      const eltern = await eintrag(s, { titel: boese, faellig: tag(0) });
      await eintrag(s, { titel: `${boese} 2`, eltern_id: eltern.id, kategorie_id: 8, naechster_schritt: boese });
      await s.api('POST', '/api/personen', { name: boese });
    },
  }, async (page) => {
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__boese), undefined);
    assert.equal(await page.$$eval('#app img', (i) => i.length), 0);
    const titel = await zeilenTitel(page);
    assert.ok(titel.includes(boese));
    assert.ok(titel.includes(`${boese} › ${boese} 2`));
    const balken = await page.$eval('#navKat [data-kat="8"] .balken', (b) => b.getAttribute('style'));
    assert.doesNotMatch(balken, /url|red/, 'a colour that is not hex falls back to the palette');
    assert.match(await page.textContent('#navKat [data-kat="8"] .navname'), /<b>/);
    await page.fill('#neu', boese);
    await page.press('#neu', 'Enter');
    await warteAufToast(page, 'angelegt');
    assert.equal(await page.textContent('#toast span'), `„${boese}“ angelegt`);
    assert.equal(await page.evaluate(() => window.__boese), undefined);
  });
});

test('the database theme wins over browser storage, which then follows it', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => s.api('PUT', '/api/geraet', { 'kh-thema': 'dunkel' }),
    vorher: async (page) => {
      await page.addInitScript(() => {
        if (!sessionStorage.getItem('gesetzt')) {
          localStorage.setItem('kh-thema', 'hell');
          sessionStorage.setItem('gesetzt', '1');
        }
        document.addEventListener('DOMContentLoaded', () => {
          window.__themaAmAnfang = document.documentElement.getAttribute('data-theme');
        });
      });
    },
  }, async (page) => {
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    assert.equal(await page.evaluate(() => window.__themaAmAnfang), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('kh-thema')), 'dunkel');
    const hintergrund = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(hintergrund, 'rgb(18, 19, 21)');
  });
});

test('old settings in browser storage are taken over once and sent to the server', async () => {
  await mitSeite(browser, {
    vorher: async (page) => {
      await page.addInitScript(() => {
        localStorage.setItem('kh-start', JSON.stringify('dringend'));
        localStorage.setItem('kh-zufall', 'true');
      });
    },
  }, async (page, server) => {
    assert.equal(await page.textContent('#titel'), 'Dringend');
    assert.equal(await page.isVisible('#wuerfel'), true);
    await page.waitForFunction(async () => (await (await fetch('/api/geraet')).json())['kh-start'] === 'dringend');
    const geraet = await server.api('GET', '/api/geraet');
    assert.equal(geraet['kh-start'], 'dringend');
    assert.equal(geraet['kh-zufall'], true);
  });
});

test('a start category that no longer exists opens all entries', async () => {
  await mitSeite(browser, { fuellen: (s) => s.api('PUT', '/api/geraet', { 'kh-start': 'kat:999' }) }, async (page) => {
    assert.equal(await page.textContent('#titel'), 'Alle Einträge');
  });
});

test('three layouts: wide with three columns, middle with a sheet, narrow with the bottom bar', async () => {
  const fuellen = async (s) => { await eintrag(s, { titel: 'Fenster putzen', faellig: tag(0) }); };
  const faelle = [
    { breite: 1400, sidebar: true, bottombar: false, platzhalter: true, spaeter: true },
    { breite: 1000, sidebar: true, bottombar: false, platzhalter: false, spaeter: true },
    { breite: 390, sidebar: false, bottombar: true, platzhalter: false, spaeter: false },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { breite: f.breite, fuellen }, async (page) => {
      const name = `width ${f.breite}`;
      assert.equal(await page.isVisible('#sidebar'), f.sidebar, name);
      assert.equal(await page.isVisible('#bottombar'), f.bottombar, name);
      assert.equal(await page.isVisible('#detail .platzhalter'), f.platzhalter, name);
      await page.hover('#liste .zeile');
      assert.equal(await page.isVisible('#liste .zeile [data-a="verschieben"]'), f.spaeter, name);
      const breiteListe = await page.$eval('#liste', (l) => l.getBoundingClientRect().width);
      assert.ok(breiteListe > 300, name);
      await page.click('#liste .zeile .ztitel');
      await page.waitForFunction(() => S.detail !== null);
      if (f.breite < 1180) {
        await page.waitForFunction(() => {
          const r = document.querySelector('#detail').getBoundingClientRect();
          return r.right <= window.innerWidth + 1 && r.left >= 0 && r.left < window.innerWidth - 100;
        });
      }
      assert.match(await page.textContent('#detail'), /Fenster putzen/);
    });
  }
});

test('a failed start shows that there is no connection, with the reason', async () => {
  const server = await (await import('./hilfe.mjs')).serverStarten();
  const kontext = await browser.newContext({ locale: 'de-AT', timezoneId: 'Europe/Vienna', viewport: { width: 390, height: 800 } });
  try {
    const page = await kontext.newPage();
    await page.route('**/api/status', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"fehler":"Datenbankfehler: gesperrt"}' }));
    await page.goto(server.basis + '/');
    await page.waitForSelector('#liste .leer-block');
    assert.equal(await page.textContent('#liste .lt'), 'Keine Verbindung zu Merivo');
    assert.equal(await page.textContent('#liste .lx'), 'Datenbankfehler: gesperrt');
    assert.equal(await page.isVisible('#bottombar'), false, 'no empty bottom bar');
  } finally {
    await kontext.close();
    await server.beenden();
  }
});

test('a burst of changes wakes the sync once; loading and device settings never do', async () => {
  await mitSeite(browser, { vorher: uhrUndWecken }, async (page) => {
    await page.evaluate(async () => {
      for (let i = 0; i < 5; i++) await api('POST', '/api/personen', { name: `Person ${i}` });
      await laden();
      merke('kh-archiv', false);
    });
    await uhrVorstellen(page, 5000);
    assert.equal(await page.evaluate(() => window.__wecken), 1);
  });
});

test('the page names its own icon, so the browser asks the server for none', async () => {
  const server = await serverStarten();
  try {
    const page = await seiteOeffnen(browser, server);
    const fehlend = [];
    const mitschreiben = (p) => p.on('console', (m) => { if (m.location().url.endsWith('/favicon.ico')) fehlend.push(p === page ? 'page' : 'witness'); });
    mitschreiben(page);
    // A document without an icon, opened after the page: once the browser has asked for its icon,
    // it would have asked for the page's too.
    const zeuge = await page.context().newPage();
    mitschreiben(zeuge);
    await zeuge.goto(server.basis + '/api/status');
    await bis(() => fehlend.includes('witness'), 'the witness asking for /favicon.ico');
    assert.deepEqual(fehlend, ['witness']);
    await page.context().close();
  } finally {
    await server.beenden();
  }
});
