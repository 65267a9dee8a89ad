import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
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
  const kontext = await browser.newContext({ viewport: { width: 390, height: 800 }, locale: 'de-AT', timezoneId: 'Europe/Vienna' });
  try {
    const page = await kontext.newPage();
    await page.route('**/api/status', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"fehler":"Datenbankfehler: gesperrt"}' }));
    await page.goto(server.basis + '/');
    await page.waitForSelector('#liste .leer-block');
    assert.equal(await page.textContent('#liste .lt'), 'Keine Verbindung zu Merivo');
    assert.equal(await page.textContent('#liste .lx'), 'Datenbankfehler: gesperrt');
    assert.equal(await page.isVisible('#bottombar'), false, 'no empty bottom bar on a phone');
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

// Fields below 16 px make phone browsers zoom the page on focus.
const kleineFelder = (page, wo) => page.$$eval(`${wo} input, ${wo} select, ${wo} textarea`, (els) => els
  .filter((e) => e.getClientRects().length && parseFloat(getComputedStyle(e).fontSize) < 16)
  .map((e) => `${e.id || e.dataset.filter || e.outerHTML.slice(0, 40)} ${getComputedStyle(e).fontSize}`));

test('at phone width every field is 16 px, long names are cut and nothing scrolls sideways', async () => {
  const lang = 'Gemeinschaftsgarten am Hang hinter dem Haus mit den vielen Obstbäumen u.';
  const fuellen = async (s) => {
    await s.api('PATCH', '/api/kategorien/1', { name: lang });
    const p = await s.api('POST', '/api/personen', { name: 'Maximiliane Wilhelmine Hohenzollern-Sigmaringen von Langenau' });
    const e = await eintrag(s, {
      titel: 'Zelt', faellig: tag(0), kategorie_id: 1, person_id: p.id,
      link: 'https://www.zeltladen.example/produkte/zelte/ultraleicht/42',
      intervall: { anzahl: 1, einheit: 'monate', berechnung: 'fix_ab_faelligkeit', saisonpause: { von_monat: 12, bis_monat: 2 } },
      messwert: { name: 'Gewicht', einheit: 'kg' }, bestellung: { status: 'bestellt', haendler: 'zeltladen.example' },
    });
    await eintrag(s, { titel: 'Heringe nachkaufen', eltern_id: e.id });
  };
  await mitSeite(browser, { breite: 390, hoehe: 800, fuellen }, async (page) => {
    assert.deepEqual(await kleineFelder(page, '#spalte'), []);
    const liste = await page.evaluate(() => {
      const chips = document.querySelector('#chips').getBoundingClientRect();
      const name = document.querySelector('.katchip[data-kat="1"] .chipname');
      const innen = (el) => { const r = el.getBoundingClientRect(); return r.left >= chips.left - 0.5 && r.right <= chips.right + 0.5; };
      return {
        geschnitten: name.scrollWidth > name.clientWidth,
        innen: Array.from(document.querySelectorAll('#chips .chip, #chips select')).every(innen),
        seitlich: ['#spalte', '#chips', '#liste'].filter((s) => { const e = document.querySelector(s); return e.scrollWidth > e.clientWidth; }),
        seite: document.documentElement.scrollWidth > innerWidth,
      };
    });
    assert.deepEqual(liste, { geschnitten: true, innen: true, seitlich: [], seite: false });

    await page.click('#liste .zeile .ztitel:text("Zelt")');
    await page.waitForFunction(() => S.detail && document.querySelector('#detail.open #dKat'));
    assert.deepEqual(await kleineFelder(page, '#detail'), []);
    const detail = await page.evaluate(() => {
      const pane = document.querySelector('#detail');
      const rechts = pane.getBoundingClientRect().left + pane.clientWidth;
      const r = (el) => el.getBoundingClientRect();
      const kopf = document.querySelector('.dunterpunkte .dkopfzeile');
      const [h3, knoepfe] = [r(kopf.querySelector('h3')), r(kopf.querySelector('.dknoepfe'))];
      return {
        ausserhalb: Array.from(pane.querySelectorAll('.dfeld > *')).filter((e) => r(e).right > rechts + 0.5).map((e) => e.id),
        abgeschnitten: Array.from(pane.querySelectorAll('.dzeile .dlabel')).filter((l) => l.scrollWidth > l.clientWidth + 0.5).map((l) => l.textContent),
        ueberdeckt: h3.right > knoepfe.left && h3.bottom > knoepfe.top && knoepfe.bottom > h3.top,
        seitlich: pane.scrollWidth > pane.clientWidth,
      };
    });
    assert.deepEqual(detail, { ausserhalb: [], abgeschnitten: [], ueberdeckt: false, seitlich: false });
  });
});

// Elements of `wurzel` whose box reaches past the window's right edge, and texts that are cut
// without an ellipsis: by their own box or by a clipping box around them.
const ueberDenRand = (page, wurzel) => page.$eval(wurzel, (w) => {
  const sichtbar = (e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden';
  const alle = [w, ...w.querySelectorAll('*')].filter(sichtbar);
  const name = (e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.className && typeof e.className === 'string' ? `.${e.className.split(' ')[0]}` : ''}`;
  const schneidet = (e) => getComputedStyle(e).overflowX !== 'visible';
  const geschnitten = (e) => {
    if (getComputedStyle(e).textOverflow === 'ellipsis') return false;
    if (schneidet(e) && e.scrollWidth > e.clientWidth + 0.5) return true;
    let a = e.parentElement;
    while (a && !schneidet(a)) a = a.parentElement;
    return !!a && e.getBoundingClientRect().right > a.getBoundingClientRect().right + 0.5;
  };
  return {
    rand: alle.filter((e) => e.getBoundingClientRect().right > innerWidth + 0.5).map(name),
    geschnitten: alle.filter((e) => e.children.length === 0 && e.textContent.trim() && !e.matches('input, select, textarea') && geschnitten(e)).map(name),
  };
});

test('a long single word as a category name stays inside a phone\'s window, whole or ending in an ellipsis', async () => {
  const wort = 'Gartenbewässerungsanlage';
  const fuellen = async (s) => {
    await s.api('PATCH', '/api/kategorien/1', { name: wort });
    const p = await s.api('POST', '/api/personen', { name: 'Bewässerungsanlagenwartungsbeauftragte' });
    await eintrag(s, { titel: `${wort}nwartungsvertrag`, faellig: tag(0), kategorie_id: 1, person_id: p.id, intervall: { anzahl: 1, einheit: 'wochen', berechnung: 'fix_ab_faelligkeit' } });
  };
  await mitSeite(browser, { breite: 390, hoehe: 800, fuellen }, async (page) => {
    await page.click('.katchip[data-kat="1"]');
    await page.waitForFunction((w) => document.querySelector('#titel').textContent === w && S.kategorie === 1, wort);
    assert.deepEqual(await ueberDenRand(page, '#spalte'), { rand: [], geschnitten: [] });
    await page.click('#liste .zeile .ztitel');
    await page.waitForFunction(() => S.detail && document.querySelector('#detail.open #dKat'));
    await page.waitForFunction(() => !document.querySelector('#detail').getAnimations().length &&
      document.querySelector('#detail').getBoundingClientRect().right <= innerWidth);
    assert.deepEqual(await ueberDenRand(page, '#detail'), { rand: [], geschnitten: [] });
  });
});

test('a long message wraps inside its rounded box on a phone', async () => {
  await mitSeite(browser, { breite: 390, hoehe: 800 }, async (page) => {
    await page.evaluate(() => toast('Diese Meldung ist so lang, dass sie auf einem Telefon über mehrere Zeilen gehen muss und trotzdem ganz innerhalb ihres Hintergrunds bleibt.', 'Rückgängig', null));
    const m = await page.$eval('#toast', (t) => {
      const b = t.getBoundingClientRect();
      const rad = Math.min(parseFloat(getComputedStyle(t).borderTopLeftRadius), b.width / 2, b.height / 2);
      const drin = (x, y) => {
        if (x < b.left || x > b.right || y < b.top || y > b.bottom) return false;
        const cx = Math.min(Math.max(x, b.left + rad), b.right - rad);
        const cy = Math.min(Math.max(y, b.top + rad), b.bottom - rad);
        return Math.hypot(x - cx, y - cy) <= rad;
      };
      const text = document.createRange();
      text.selectNodeContents(t.querySelector('span'));
      const zeilen = Array.from(text.getClientRects());
      const draussen = zeilen.flatMap((z) => [[z.left, z.top], [z.right, z.top], [z.left, z.bottom], [z.right, z.bottom]])
        .filter(([x, y]) => !drin(x, y));
      return { zeilen: new Set(zeilen.map((z) => Math.round(z.top))).size, draussen, links: b.left, rechts: innerWidth - b.right };
    });
    assert.ok(m.zeilen >= 2, 'the text wraps');
    assert.deepEqual(m.draussen, [], 'no letter outside the rounded box');
    assert.ok(m.links >= 16 && m.rechts >= 16, `16 px from both edges: ${m.links}, ${m.rechts}`);
  });
});

test('a focused search or quick-add field shows one ring, around the rounded field', async () => {
  await mitSeite(browser, {}, async (page) => {
    for (const [taste, feld] of [['/', '#suche'], ['n', '#neu']]) {
      await page.keyboard.press('Escape');
      await page.keyboard.press(taste);
      await page.waitForFunction((f) => document.activeElement === document.querySelector(f), feld);
      const ringe = await page.$eval(feld, (el) => {
        const mit = [];
        for (let e = el; e && e !== document.body; e = e.parentElement) {
          const s = getComputedStyle(e);
          if (s.boxShadow !== 'none' || s.outlineStyle !== 'none') mit.push(e.id || e.className);
        }
        return mit;
      });
      assert.equal(ringe.length, 1, `${feld}: ${ringe.join(', ')}`);
      assert.notEqual(ringe[0], feld.slice(1), `${feld}: the ring is on the field's box, not on the bare input`);
    }
  });
});

test('every selector has one rule block per condition', async () => {
  await mitSeite(browser, {}, async (page) => {
    const doppelt = await page.evaluate(() => {
      const gesehen = new Set();
      const mehrfach = [];
      const gehe = (regeln, bedingung) => {
        for (const r of regeln) {
          if (r.selectorText !== undefined) {
            const k = `${bedingung} ${r.selectorText}`;
            if (gesehen.has(k)) mehrfach.push(k);
            gesehen.add(k);
          } else if (r.cssRules) gehe(r.cssRules, `${bedingung} @${r.conditionText || r.name || ''}`);
        }
      };
      for (const s of document.styleSheets) gehe(s.cssRules, '');
      return mehrfach;
    });
    assert.deepEqual(doppelt, []);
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

// Relative luminance and contrast ratio of sRGB colours given as [r, g, b] (0–255).
function leuchte(farbe) {
  const kanal = (c) => {
    const x = c / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * kanal(farbe[0]) + 0.7152 * kanal(farbe[1]) + 0.0722 * kanal(farbe[2]);
}

function kontrast(a, b) {
  const [hell, dunkel] = [leuchte(a), leuchte(b)].sort((x, y) => y - x);
  return (hell + 0.05) / (dunkel + 0.05);
}

test('the keyboard focus ring stands out at least 3:1 against what lies behind it, in both themes', async () => {
  const fuellen = async (s) => { await eintrag(s, { titel: 'Fenster putzen', faellig: tag(0) }); };
  // What takes the focus, and what carries the ring (the field's box for the two text fields).
  const faelle = [
    ['#liste .zeile', null], ['#liste .zeile [data-a="erledigen"]', null], ['#liste .zeile [data-a="verschieben"]', null],
    ['#liste .gkopf', null], ['.kachel.faellig', null], ['.navitem[data-nav="alle"]', null], ['#btnEinst', null],
    ['#suche', '.suchfeld'], ['#neu', '#quickaddWrap'], ['#toast button', null],
  ];
  for (const thema of ['light', 'dark']) {
    await mitSeite(browser, { fuellen }, async (page) => {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), thema);
      await page.evaluate(() => toast('Eine Meldung', 'Rückgängig', () => {}));
      await page.keyboard.press('Tab');
      for (const [wer, ring] of faelle) {
        const m = await page.$eval(wer, (el, ringSel) => {
          el.focus();
          const rgba = (text) => {
            const z = (text.match(/rgba?\(([^)]*)\)/) || [null, '0, 0, 0, 0'])[1].split(/[ ,/]+/).map(Number);
            return [z[0], z[1], z[2], z.length > 3 ? z[3] : 1];
          };
          const traeger = ringSel ? el.closest(ringSel) : el;
          const s = getComputedStyle(traeger);
          const farbe = s.outlineStyle !== 'none' && Number.parseFloat(s.outlineWidth) >= 2 ? rgba(s.outlineColor) : rgba(s.boxShadow);
          // The colour behind the ring: the backgrounds around the ring's carrier, laid over each other.
          const schichten = [];
          for (let e = traeger.parentElement; e; e = e.parentElement) {
            const b = rgba(getComputedStyle(e).backgroundColor);
            if (b[3] > 0) schichten.push(b);
            if (b[3] === 1) break;
          }
          let hinten = [255, 255, 255];
          if (schichten.length && schichten[schichten.length - 1][3] === 1) hinten = schichten.pop().slice(0, 3);
          for (const b of schichten.reverse()) hinten = hinten.map((c, i) => c * (1 - b[3]) + b[i] * b[3]);
          return { sichtbar: el.matches(':focus-visible'), farbe, hinten };
        }, ring);
        assert.ok(m.sichtbar, `${thema} ${wer}: focus-visible`);
        assert.equal(m.farbe[3], 1, `${thema} ${wer}: an opaque ring`);
        const k = kontrast(m.farbe, m.hinten);
        assert.ok(k >= 3, `${thema} ${wer}: ${k.toFixed(2)}:1 (ring ${m.farbe} on ${m.hinten.map(Math.round)})`);
      }
    });
  }
});

// Runs axe-core in the page and answers its critical violations as "rule: element" lines.
async function axeKritisch(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePfad });
  const ergebnis = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return ergebnis.violations.filter((v) => v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}

const axePfad = fileURLToPath(new URL('./node_modules/axe-core/axe.min.js', import.meta.url));

test('axe finds no critical fault on the list, the pane and every settings page', async () => {
  const fuellen = async (s) => {
    await eintrag(s, { titel: 'Rasen mähen', faellig: tag(0), prioritaet: 'hoch' });
    await eintrag(s, { titel: 'Filter', faellig: tag(-2), intervall: { anzahl: 1, einheit: 'wochen', berechnung: 'fix_ab_faelligkeit' } });
    const p = await eintrag(s, { titel: 'Projekt', faellig: tag(3) });
    await eintrag(s, { titel: 'Schritt', eltern_id: p.id });
    await s.api('POST', '/api/personen', { name: 'Anna' });
  };
  await mitSeite(browser, { fuellen }, async (page) => {
    assert.deepEqual(await axeKritisch(page), [], 'the list');
    const namen = await page.$$eval('#liste [data-a="verschieben"]', (bs) => bs.map((b) => {
      const ids = b.getAttribute('aria-labelledby').split(' ');
      return ids.map((id) => document.getElementById(id).textContent).join(' ');
    }));
    assert.ok(namen.includes('Später Rasen mähen'), `each "Später" names its entry: ${namen.join(', ')}`);
    assert.equal(new Set(namen).size, namen.length);
    const zeilen = await page.$$eval('#liste .zeile', (zs) => zs.map((z) => [z.getAttribute('role'), document.getElementById(z.getAttribute('aria-labelledby')).textContent]));
    assert.ok(zeilen.some(([r, n]) => r === 'group' && n === 'Rasen mähen'), JSON.stringify(zeilen));
    await page.click('#liste .zeile:has-text("Projekt") .ztitel');
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Projekt');
    assert.deepEqual(await axeKritisch(page), [], 'the pane');
    await page.evaluate(() => einstellungen());
    const seiten = await page.$$eval('.enavitem', (bs) => bs.map((b) => b.dataset.seite));
    assert.equal(seiten.length, 8);
    for (const seite of seiten) {
      await page.click(`.enavitem[data-seite="${seite}"]`);
      await page.waitForFunction((s) => document.querySelector('.einhalt').dataset.seite === s && document.querySelector('.einhalt').children.length, seite);
      assert.deepEqual(await axeKritisch(page), [], `settings page ${seite}`);
    }
  });
});

test('at 200 % zoom on a 1280×720 laptop at least three rows show whole above the bottom bar, at first load and after scrolling', async () => {
  const fuellen = async (s) => {
    for (let i = 1; i <= 8; i++) await eintrag(s, { titel: `Aufgabe ${i}`, faellig: tag(i % 3) });
  };
  await mitSeite(browser, { fuellen, breite: 640, hoehe: 360, skala: 2 }, async (page) => {
    const ganz = () => page.evaluate(() => {
      const unten = document.querySelector('#bottombar').getBoundingClientRect().top;
      return Array.from(document.querySelectorAll('#liste .zeile')).filter((z) => {
        const r = z.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= unten;
      }).length;
    });
    const amAnfang = await ganz();
    assert.ok(amAnfang >= 3, `${amAnfang} rows whole at first load`);
    // A turn of the wheel over the list, as a reader would.
    await page.mouse.move(320, 200);
    await page.mouse.wheel(0, 240);
    const n = await bis(async () => { const x = await ganz(); return x >= 3 && x; }, 'three whole rows after scrolling');
    assert.ok(n >= 3, `${amAnfang} rows at first, ${n} after scrolling`);
  });
});
