import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, warteAufToast, bis, woechentlich } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

const monatlich = { anzahl: 1, einheit: 'monate', berechnung: 'fix_ab_faelligkeit' };

async function oeffnen(page, titel) {
  await page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${titel}$`) }) }).click();
  await page.waitForFunction((t) => S.detail && S.detail.titel === t && document.querySelector('#dTitel'), titel);
}

// Bodies of the PATCH requests of one entry, in the order they were sent.
function patches(page, id) {
  const liste = [];
  page.on('request', (r) => {
    if (r.method() === 'PATCH' && r.url().endsWith(`/api/eintraege/${id}`)) liste.push(JSON.parse(r.postData()));
  });
  return liste;
}

test('title: a new title is saved, a blank one is put back and never sent', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Ölwechsel' })); } }, async (page, server) => {
    await oeffnen(page, 'Ölwechsel');
    const gesendet = patches(page, id);
    await page.fill('#dTitel', 'Ölwechsel Auto');
    await page.press('#dTitel', 'Enter');
    await page.waitForFunction(() => S.eintraege[0].titel === 'Ölwechsel Auto');
    assert.deepEqual(gesendet, [{ titel: 'Ölwechsel Auto' }]);
    assert.equal(await page.inputValue('#dTitel'), 'Ölwechsel Auto', 'Enter leaves the field instead of breaking the line');

    await page.fill('#dTitel', '   ');
    await page.locator('#dTitel').blur();
    assert.equal(await page.inputValue('#dTitel'), 'Ölwechsel Auto');
    await page.evaluate(() => detailSichern());
    await page.waitForTimeout(300);
    assert.equal(gesendet.length, 1);
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).titel, 'Ölwechsel Auto');
  });
});

test('switching "Wiederholen" on for an entry without date sends one PATCH with a monthly rule and today', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Filter' })); } }, async (page, server) => {
    await oeffnen(page, 'Filter');
    const gesendet = patches(page, id);
    await page.click('#dWdh');
    await page.waitForSelector('#dAnzahl');
    assert.deepEqual(gesendet, [{
      intervall: { anzahl: 1, einheit: 'monate', berechnung: 'fix_ab_faelligkeit', saisonpause: null, pausiert: false },
      faellig: tag(0),
    }]);
    assert.equal(await page.getAttribute('#dWdh', 'aria-checked'), 'true');
    const e = await server.api('GET', `/api/eintraege/${id}`);
    assert.equal(e.faellig, tag(0));
    assert.equal(e.intervall.einheit, 'monate');
  });
});

test('five quick steps of the count all arrive, on screen and in the store', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Gießen', faellig: tag(3), intervall: monatlich })); } }, async (page, server) => {
    await oeffnen(page, 'Gießen');
    const gesendet = patches(page, id);
    await page.focus('#dAnzahl');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.querySelector('#dIvText').textContent === 'alle 6 Monate');
    await bis(async () => (await server.api('GET', `/api/eintraege/${id}`)).intervall.anzahl === 6, 'the stored interval 6');
    assert.equal(await page.inputValue('#dAnzahl'), '6');
    assert.deepEqual(gesendet.at(-1).intervall, { anzahl: 6, einheit: 'monate', berechnung: 'fix_ab_faelligkeit', saisonpause: null, pausiert: false });
    assert.ok(gesendet.every((p, i) => i === 0 || p.intervall.anzahl >= gesendet[i - 1].intervall.anzahl), 'counts go out in order');
  });
});

test('a count out of range or emptied is stored as 999 or 1, and the field shows what was stored', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Gießen', faellig: tag(3), intervall: monatlich })); } }, async (page, server) => {
    await oeffnen(page, 'Gießen');
    for (const [getippt, gespeichert, text] of [['1500', 999, 'alle 999 Monate'], ['', 1, 'jeden Monat'], ['0', 1, 'jeden Monat'], ['12', 12, 'alle 12 Monate']]) {
      await page.fill('#dAnzahl', getippt);
      await page.press('#dAnzahl', 'Tab');
      await page.waitForFunction((t) => document.querySelector('#dIvText').textContent === t, text);
      assert.equal(await page.inputValue('#dAnzahl'), String(gespeichert), `typed "${getippt}"`);
      await bis(async () => (await server.api('GET', `/api/eintraege/${id}`)).intervall.anzahl === gespeichert, `the stored count ${gespeichert}`);
    }
  });
});

test('season pause from the tiles, a month changed, removed; pausing and resuming the rhythm', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Rasen', faellig: tag(2), intervall: monatlich })); } }, async (page, server) => {
    await oeffnen(page, 'Rasen');
    await page.click('[data-hinzu="saison"]');
    await page.waitForSelector('#dPauseVon');
    assert.deepEqual((await server.api('GET', `/api/eintraege/${id}`)).intervall.saisonpause, { von_monat: 11, bis_monat: 3 });
    assert.match(await page.textContent('.dtermin'), /Termine von November bis März werden übersprungen\./);
    // The page shows a change at once; the server has it once the PATCH is answered.
    const gespeichert = page.waitForResponse((r) => r.request().method() === 'PATCH' && r.url().endsWith(`/api/eintraege/${id}`));
    await page.selectOption('#dPauseVon', '10');
    assert.equal((await gespeichert).status(), 200);
    await page.waitForFunction(() => S.detail.intervall.saisonpause.von_monat === 10 && document.querySelector('#dPauseVon').value === '10');
    assert.deepEqual((await server.api('GET', `/api/eintraege/${id}`)).intervall.saisonpause, { von_monat: 10, bis_monat: 3 });
    await page.click('[data-d="saison-weg"]');
    await page.waitForSelector('[data-hinzu="saison"]');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).intervall.saisonpause, null);

    await page.click('[data-hinzu="pause"]');
    await warteAufToast(page, 'Intervall pausiert');
    await page.waitForSelector('[data-d="fortsetzen"]');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).intervall.pausiert, true);
    assert.equal(await page.locator('[data-hinzu="pause"]').count(), 0);
    await page.click('[data-d="fortsetzen"]');
    await warteAufToast(page, 'Intervall fortgesetzt');
    await page.waitForSelector('[data-hinzu="pause"]');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).intervall.pausiert, false);
  });
});

test('a note still being typed is sent before another entry is loaded', async () => {
  let a;
  let b;
  await mitSeite(browser, {
    fuellen: async (s) => {
      a = await eintrag(s, { titel: 'Angebot', bestellung: { status: 'bestellt' } });
      b = await eintrag(s, { titel: 'Rechnung' });
    },
  }, async (page, server) => {
    await oeffnen(page, 'Angebot');
    const folge = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/eintraege/')) folge.push(`${r.method()} ${new URL(r.url()).pathname} ${r.postData() || ''}`);
    });
    await page.evaluate(() => { document.querySelector('#dHaendler').value = 'Holzmarkt'; });
    await page.focus('#dStand');
    await page.keyboard.type('Wartet auf Rückruf');
    // A tap on another entry on a tablet: the field never sees its change event.
    await page.evaluate((id) => oeffne(id), b.id);
    await page.waitForFunction(() => S.detail.titel === 'Rechnung');
    const patch = folge.findIndex((f) => f.startsWith(`PATCH /api/eintraege/${a.id} `));
    const get = folge.findIndex((f) => f.startsWith(`GET /api/eintraege/${b.id} `));
    assert.ok(patch >= 0 && patch < get, folge.join(', '));
    const gespeichert = await server.api('GET', `/api/eintraege/${a.id}`);
    assert.equal(gespeichert.stand, 'Wartet auf Rückruf');
    assert.equal(gespeichert.bestellung.haendler, 'Holzmarkt', 'the order\'s texts go along');
    await page.waitForTimeout(500);
    assert.equal(folge.filter((f) => f.startsWith('PATCH')).length, 1, `one patch, and none for the next entry: ${folge.join(', ')}`);
    assert.equal((await server.api('GET', `/api/eintraege/${b.id}`)).stand, '', 'the note never lands on the next entry');
  });
});

test('the description: lists, indented items, numbered lists from 3, links; hostile text stays text', async () => {
  const text = [
    'Maße prüfen',
    'zweite Zeile',
    '- Dübel',
    '  - 8 mm',
    '3. Bohren',
    '4) Schrauben',
    '',
    'Siehe https://shop.example/p?a=1&b=2. und (https://x.example/y)',
    '<img src=x onerror="window.boese=1"> javascript:alert(1) https://z.example/"onmouseover="window.boese=2',
  ].join('\n');
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Regal', beschreibung: text }) }, async (page) => {
    await oeffnen(page, 'Regal');
    const block = page.locator('.dbeschr');
    assert.equal(await block.locator('p').first().innerHTML(), 'Maße prüfen<br>zweite Zeile');
    assert.deepEqual(await block.locator('ul > li').evaluateAll((l) => l.map((x) => [x.textContent, x.className])), [['Dübel', ''], ['8 mm', 'tief']]);
    assert.equal(await block.locator('ol').getAttribute('start'), '3');
    assert.deepEqual(await block.locator('ol > li').allTextContents(), ['Bohren', 'Schrauben']);
    const links = await block.locator('a').evaluateAll((l) => l.map((a) => [a.getAttribute('href'), a.target, a.rel]));
    assert.deepEqual(links, [
      ['https://shop.example/p?a=1&b=2', '_blank', 'noopener noreferrer'],
      ['https://x.example/y', '_blank', 'noopener noreferrer'],
      ['https://z.example/"onmouseover="window.boese=2', '_blank', 'noopener noreferrer'],
    ]);
    assert.equal(await block.locator('img, [onerror], [onmouseover]').count(), 0);
    assert.match(await block.textContent(), /<img src=x onerror="window.boese=1"> javascript:alert\(1\)/);
    await block.locator('a').first().hover();
    assert.equal(await page.evaluate(() => window.boese), undefined);
  });
});

test('the description editor goes on with lists on Enter and ends them on an empty item', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Einkauf' }) }, async (page) => {
    await oeffnen(page, 'Einkauf');
    await page.focus('#dBeschreibung');
    await page.keyboard.type('- Milch');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Brot');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Ende');
    await page.keyboard.press('Enter');
    await page.keyboard.type('1. eins');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#dBeschreibung'), '- Milch\n- Brot\nEnde\n1. eins\n2. ');
    await page.click('#dStand');
    await page.waitForSelector('.dbeschr li');
    assert.deepEqual(await page.locator('.dbeschr li').allTextContents(), ['Milch', 'Brot', 'eins', '']);
    await page.waitForFunction(() => S.detail.beschreibung.startsWith('- Milch'));
    await page.click('.dbeschr');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dBeschreibung');
  });
});

test('completing with a measured value: a German decimal comma is read, "abc" is refused', async () => {
  let id;
  await mitSeite(browser, {
    fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Wiegen', faellig: tag(0), intervall: monatlich, messwert: { name: 'Gewicht', einheit: 'kg' } })); },
  }, async (page, server) => {
    await page.locator('#liste .zeile [data-a="erledigen"]').click();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dWert');
    const posts = [];
    page.on('request', (r) => { if (r.url().endsWith('/erledigen')) posts.push(JSON.parse(r.postData())); });
    await page.fill('#dWert', 'abc');
    await page.click('[data-d="erledigen"]');
    assert.equal(await warteAufToast(page, 'Zahl'), 'Bitte eine Zahl eingeben, z. B. 12,4');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dWert');
    assert.equal(posts.length, 0);

    await page.fill('#dWert', '82,5');
    await page.press('#dWert', 'Enter');
    const text = await warteAufToast(page, 'notiert');
    assert.match(text, /^Gewicht 82,5 kg notiert · nächster Termin /);
    assert.deepEqual(posts, [{ wert: 82.5 }]);
    const d = await server.api('GET', `/api/eintraege/${id}`);
    assert.equal(d.historie[0].wert, 82.5);
  });
});

test('history: values with their difference, undo of the last completion', async () => {
  let id;
  await mitSeite(browser, {
    fuellen: async (s) => {
      ({ id } = await eintrag(s, { titel: 'Blutdruck', faellig: tag(-3), intervall: { anzahl: 1, einheit: 'tage', berechnung: 'ab_erledigung' }, messwert: { name: 'Puls', einheit: '' } }));
      await s.api('POST', `/api/eintraege/${id}/erledigen`, { wert: 82, datum: tag(-2) });
      await s.api('POST', `/api/eintraege/${id}/erledigen`, { wert: 80.5, datum: tag(-1), notiz: 'nach dem Laufen' });
    },
  }, async (page, server) => {
    await oeffnen(page, 'Blutdruck');
    const zeilen = page.locator('.dhistorie .hzeile');
    assert.equal(await zeilen.count(), 2);
    assert.equal(await zeilen.nth(0).locator('.hdiff').textContent(), '\u22121,5');
    assert.match(await zeilen.nth(0).textContent(), /80,5 −1,5 · nächster Termin .* · fällig war .*nach dem Laufen$/);
    assert.equal(await zeilen.nth(1).locator('.hdiff').count(), 0, 'no difference for the oldest value');
    assert.equal(await page.textContent('.dkurvediff'), `\u22121,5 seit ${await page.evaluate((d) => datumKurz(d), tag(-2))}`);
    assert.equal(await page.getAttribute('.dkurve svg', 'aria-label'), 'Puls von 82 auf 80,5');

    await page.click('[data-d="letzte-zurueck"]');
    await warteAufToast(page, 'Erledigung zurückgenommen');
    await page.waitForSelector('.dhistorie .hzeile.zurueck');
    assert.match(await zeilen.nth(0).textContent(), /zurückgenommen · /);
    const d = await server.api('GET', `/api/eintraege/${id}`);
    assert.equal(d.historie[0].rueckgaengig, true);
    assert.equal(await page.locator('.dkurve').count(), 0, 'one valid value draws no curve');
  });
});

test('order tracking: the product link fills the shop, prices are formatted, "Zugestellt" completes from its toast', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Zelt' })); } }, async (page, server) => {
    await oeffnen(page, 'Zelt');
    await page.click('[data-hinzu="bestellung"]');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dProdukt');
    await page.fill('#dProdukt', 'https://www.zeltladen.example/p/42');
    await page.press('#dProdukt', 'Tab');
    await page.waitForFunction(() => S.detail.bestellung && S.detail.bestellung.haendler === 'zeltladen.example');
    assert.equal(await page.inputValue('#dHaendler'), 'zeltladen.example');
    assert.equal(await page.getAttribute('#dProduktAuf a', 'rel'), 'noopener noreferrer');

    await page.fill('#dPreis', '12,5');
    await page.press('#dPreis', 'Tab');
    assert.equal(await page.inputValue('#dPreis'), '12,50');
    await bis(async () => (await server.api('GET', `/api/eintraege/${id}`)).bestellung.preis === 12.5, 'the stored price 12.5');
    await page.fill('#dPreis', 'abc');
    await page.press('#dPreis', 'Tab');
    assert.equal(await page.inputValue('#dPreis'), '12,50', 'an unreadable price keeps the stored one');

    await page.click('[data-best="zugestellt"]');
    const rueckgabe = await page.evaluate((d) => datumLang(d), tag(14));
    assert.equal(await warteAufToast(page, 'Zugestellt'), `Zugestellt · Rückgabe bis ${rueckgabe}Erledigen`);
    await page.click('#toast button');
    await warteAufToast(page, 'erledigt');
    const e = await server.api('GET', `/api/eintraege/${id}`);
    assert.equal(e.status, 'erledigt');
    assert.equal(e.bestellung.preis, 12.5);
    assert.equal(e.bestellung.haendler, 'zeltladen.example');
    assert.equal(e.link, 'https://www.zeltladen.example/p/42');
  });
});

test('links open only for web addresses', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Gut', link: 'https://example.org/a' });
      await eintrag(s, { titel: 'Böse', link: 'javascript:alert(1)' });
    },
  }, async (page) => {
    await oeffnen(page, 'Gut');
    assert.equal(await page.getAttribute('#dLinkAuf a', 'href'), 'https://example.org/a');
    assert.equal(await page.getAttribute('#dLinkAuf a', 'rel'), 'noopener noreferrer');
    await oeffnen(page, 'Böse');
    assert.equal(await page.inputValue('#dLink'), 'javascript:alert(1)');
    assert.equal(await page.locator('#dLinkAuf a').count(), 0);
  });
});

test('adding sub-items one after the other from the add field', async () => {
  let id;
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('POST', '/api/personen', { name: 'Eva' });
      ({ id } = await eintrag(s, { titel: 'Garage', kategorie_id: 1, person_id: 1 }));
    },
  }, async (page) => {
    await oeffnen(page, 'Garage');
    const anfrage = page.waitForRequest((r) => r.url().endsWith('/api/eintraege') && r.method() === 'POST');
    await page.fill('#dNeuUnter', '  Ausmisten ');
    await page.press('#dNeuUnter', 'Enter');
    assert.deepEqual(JSON.parse((await anfrage).postData()), { titel: 'Ausmisten', eltern_id: id, kategorie_id: 1, person_id: 1 });
    await page.waitForSelector('.dunterpunkte .zeile');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dNeuUnter');
    await page.keyboard.type('Streichen');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.dunterpunkte .zeile').length === 2);
    assert.equal(await page.textContent('.dunterpunkte h3'), 'Unterpunkte · 2 offen');
    assert.equal(await page.inputValue('#dNeuUnter'), '');

    await page.click('[data-prio="hoch"]');
    assert.equal(await warteAufToast(page, 'Unterpunkte'), 'Auch die Unterpunkte sind jetzt „hoch“');

    // Three levels at most: a sub-item offers sub-items, a sub-sub-item does not.
    await page.locator('.dunterpunkte .zeile', { hasText: 'Streichen' }).click();
    await page.waitForFunction(() => S.detail.titel === 'Streichen');
    assert.equal(await page.locator('.dunterpunkte').count(), 1);
    await page.fill('#dNeuUnter', 'Farbe kaufen');
    await page.press('#dNeuUnter', 'Enter');
    await page.locator('.dunterpunkte .zeile', { hasText: 'Farbe kaufen' }).click();
    await page.waitForFunction(() => S.detail.titel === 'Farbe kaufen' && S.detail.ebene === 2);
    assert.equal(await page.locator('.dunterpunkte').count(), 0);
    assert.equal(await page.textContent('.brot'), 'Unterpunkt von Streichen');
  });
});

test('an entry in the trash: everything disabled, nothing to add, restore brings it back', async () => {
  let id;
  await mitSeite(browser, {
    fuellen: async (s) => {
      ({ id } = await eintrag(s, { titel: 'Altpapier', faellig: tag(1), intervall: monatlich, beschreibung: 'bündeln' }));
      await s.api('DELETE', `/api/eintraege/${id}`);
    },
  }, async (page, server) => {
    await page.click('#navAndere [data-ansicht="papierkorb"]');
    await oeffnen(page, 'Altpapier');
    const offen = await page.$$eval('#detail .dkoerper :is(input, select, textarea, button)', (l) =>
      l.filter((el) => !el.disabled).map((el) => el.dataset.d || el.id || el.textContent));
    assert.deepEqual(offen, ['wiederherstellen']);
    assert.equal(await page.locator('.dkacheln, #dNeuUnter, [data-d="papierkorb"]').count(), 0);
    assert.equal(await page.textContent('.dabschluss .dtext'), 'Im Papierkorb');
    await page.click('.dbeschr');
    assert.equal(await page.isVisible('#dBeschreibung'), false);
    await page.click('[data-d="wiederherstellen"]');
    await warteAufToast(page, 'Wiederhergestellt');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).status, 'offen');
    await page.waitForSelector('[data-d="erledigen"]');
  });
});

test('moving the shown entry to the trash closes the pane; undo restores and opens it again', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Kellerlicht' }) }, async (page) => {
    await oeffnen(page, 'Kellerlicht');
    await page.click('[data-d="papierkorb"]');
    await warteAufToast(page, 'In den Papierkorb verschoben');
    await page.waitForSelector('#detail .platzhalter');
    await page.click('#toast button');
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Kellerlicht' && S.detail.status === 'offen');
    await page.waitForFunction(() => S.eintraege.length === 1);
  });
});

test('a note typed when the page goes away still reaches the server', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Heizung' })); } }, async (page, server) => {
    await oeffnen(page, 'Heizung');
    await page.focus('#dSchritt');
    await page.keyboard.type('Techniker anrufen');
    await page.goto('about:blank');
    let e;
    for (let i = 0; i < 100; i++) {
      e = await server.api('GET', `/api/eintraege/${id}`);
      if (e.naechster_schritt) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(e.naechster_schritt, 'Techniker anrufen');
  });
});

test('a saved choice redraws the pane keeping the focused field and the scroll position', async () => {
  await mitSeite(browser, {
    hoehe: 500,
    fuellen: (s) => eintrag(s, { titel: 'Dachrinne', beschreibung: Array.from({ length: 30 }, (_, i) => `Zeile ${i}`).join('\n') }),
  }, async (page, server) => {
    await oeffnen(page, 'Dachrinne');
    const scroll = await page.evaluate(() => {
      const pane = document.querySelector('#detail');
      pane.scrollTop = 150;
      return pane.scrollTop;
    });
    assert.equal(scroll, 150);
    await page.focus('#dKat');
    await page.selectOption('#dKat', '2');
    await page.waitForFunction(() => S.detail.kategorie_id === 2 && S.eintraege[0].kategorie_id === 2);
    await page.waitForFunction(() => document.querySelector('#dKat').value === '2');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dKat');
    assert.equal(await page.evaluate(() => document.querySelector('#detail').scrollTop), scroll);
    assert.equal((await server.api('GET', '/api/eintraege'))[0].kategorie_id, 2);
  });
});

test('status texts of the pane follow the entry', async () => {
  const faelle = [
    // title, entry fields, expected piece of the pane's text
    ['Eskaliert', { faellig: tag(-3), kategorie_id: 1 }, 'Wird als hoch angezeigt, weil seit 3 Tagen überfällig.'],
    ['Fester Rhythmus', { faellig: tag(1), intervall: monatlich }, 'Nächster Termin wird nach dem festen Rhythmus gesetzt'],
    ['Ab Erledigung', { faellig: tag(1), intervall: { ...monatlich, berechnung: 'ab_erledigung' } }, 'Nächster Termin wird ab heute gesetzt'],
    ['Einmalig', { faellig: tag(1) }, 'Schließt den Eintrag ab'],
  ];
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('PATCH', '/api/kategorien/1', { eskalation_tage: 2 });
      for (const [titel, felder] of faelle) await eintrag(s, { titel, ...felder });
    },
  }, async (page) => {
    for (const [titel, , erwartet] of faelle) {
      await oeffnen(page, titel);
      assert.ok((await page.textContent('#detail')).includes(erwartet), `${titel}: ${erwartet}`);
    }
  });
});

test('hiding until a day from the tiles, and showing again', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Rückruf', faellig: tag(0) })); } }, async (page, server) => {
    await oeffnen(page, 'Rückruf');
    await page.click('[data-hinzu="zu"]');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dZu');
    assert.equal(await page.getAttribute('#dZu', 'data-min'), tag(1));
    const anfrage = page.waitForRequest((r) => r.url().endsWith('/zurueckstellen'));
    await page.fill('#dZu', tag(5));
    await page.press('#dZu', 'Enter');
    assert.deepEqual(JSON.parse((await anfrage).postData()), { bis: tag(5) });
    await page.waitForSelector('[data-d="einblenden"]');
    assert.match(await page.textContent('.dstatus'), new RegExp(`^ausgeblendet bis .*eigentlich ${await page.evaluate((d) => datumLang(d), tag(0))}`));
    assert.equal(await page.locator('[data-hinzu="zu"]').count(), 0);
    await page.click('[data-d="einblenden"]');
    await page.waitForFunction(() => !document.querySelector('[data-d="einblenden"]'));
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).zurueckgestellt_bis, null);
    assert.equal(await page.inputValue('#dZu'), '', 'the field just added stays, empty');
  });
});

test('completing with date, person and note from the pane; the done box takes it back', async () => {
  let id;
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('POST', '/api/personen', { name: 'Eva' });
      await s.api('POST', '/api/personen', { name: 'Max' });
      ({ id } = await eintrag(s, { titel: 'Reifen wechseln', faellig: tag(-1), person_id: 2 }));
    },
  }, async (page, server) => {
    await oeffnen(page, 'Reifen wechseln');
    await page.click('[data-d="datumnotiz"]');
    assert.equal(await page.inputValue('#dErlDatum'), tag(0).split('-').reverse().join('.'));
    assert.equal(await page.getAttribute('#dErlDatum', 'data-max'), tag(0));
    assert.equal(await page.inputValue('#dErlPerson'), '2', 'preset to the entry\'s person');
    await page.fill('#dErlDatum', tag(-2));
    await page.selectOption('#dErlPerson', '1');
    await page.fill('#dErlNotiz', 'Winterreifen drauf');
    const anfrage = page.waitForRequest((r) => r.url().endsWith('/erledigen'));
    await page.click('[data-d="erledigen"]');
    assert.deepEqual(JSON.parse((await anfrage).postData()), { datum: tag(-2), person_id: 1, notiz: 'Winterreifen drauf' });
    assert.equal(await warteAufToast(page, 'erledigt'), '„Reifen wechseln“ erledigtRückgängig');
    await page.waitForSelector('.dabschluss.fertig');
    assert.equal(await page.textContent('.dabschluss .dtext'), `Erledigt am ${await page.evaluate((d) => datumLang(d), tag(-2))}`);
    assert.match(await page.textContent('.dhistorie .hzeile'), /erledigt · fällig war .* · EvaWinterreifen drauf$/);
    await page.click('.dabschluss [data-d="zuruecknehmen"]');
    await warteAufToast(page, 'Erledigung zurückgenommen');
    await page.waitForSelector('[data-d="erledigen"]');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).status, 'offen');
  });
});

test('every switch on the page has a name', async () => {
  await mitSeite(browser, {
    fuellen: (s) => eintrag(s, { titel: 'Pumpe', faellig: tag(1), intervall: monatlich, messwert: { name: 'Druck', einheit: 'bar' }, bestellung: { status: 'bestellt' } }),
  }, async (page) => {
    // Each switch in the region, found by its accessible name; a switch without a name fails the count.
    const benannt = async (wurzel, namen) => {
      const ids = await page.$$eval(`${wurzel} [role="switch"]`, (s) => s.map((x) => x.id));
      const gefunden = [];
      for (const name of namen) gefunden.push(await page.locator(wurzel).getByRole('switch', { name, exact: true }).getAttribute('id'));
      assert.deepEqual(gefunden.sort(), ids.sort(), `switches: ${ids.join(', ')}`);
    };
    await oeffnen(page, 'Pumpe');
    await benannt('#detail', ['Wiederholen', 'Wert festhalten', 'Bestellung']);
    for (const [seite, namen] of [['allgemein', ['Zufallsmodus', 'Archiv in der Seitenleiste']], ['icloud', ['Abgleich über iCloud']], ['agenten', ['Zugriff für Agenten']]]) {
      await page.evaluate((s) => einstellungen(s), seite);
      await page.locator(`.einhalt[data-seite="${seite}"] [role="switch"]`).first().waitFor();
      await benannt('.overlay.einst', namen);
    }
  });
});

test('a measurement from the tiles: named, given a unit, switched off again', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Pool', faellig: tag(1) })); } }, async (page, server) => {
    await oeffnen(page, 'Pool');
    const gesendet = patches(page, id);
    await page.click('[data-hinzu="wert"]');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dMessName');
    assert.deepEqual(gesendet[0], { messwert: { name: 'Wert', einheit: '' } });
    await page.keyboard.type('  pH ');
    await page.press('#dMessName', 'Tab');
    assert.equal(await page.textContent('.wertzelle .dlabel'), 'pH', 'the completion box above takes the new name at once');
    await page.fill('#dMessEinheit', 'mg/l');
    await page.press('#dMessEinheit', 'Tab');
    assert.equal(await page.textContent('.wertzelle .einheit'), 'mg/l');
    await page.fill('#dMessEinheit', ' ');
    await page.press('#dMessEinheit', 'Tab');
    await page.fill('#dMessName', '');
    await page.press('#dMessName', 'Tab');
    await bis(() => gesendet.length >= 5, 'five PATCH requests');
    assert.deepEqual(gesendet.slice(1), [
      { messwert: { name: 'pH', einheit: '' } },
      { messwert: { name: 'pH', einheit: 'mg/l' } },
      { messwert: { name: 'pH', einheit: '' } },
      { messwert: { name: 'Wert', einheit: '' } },
    ], 'texts go out trimmed; a blank name becomes "Wert"');
    assert.equal(await page.getAttribute('#dWert', 'placeholder'), 'Wert');
    assert.equal(await page.textContent('.wertzelle .dlabel'), 'Wert');
    await page.click('#dMessSchalter');
    await page.waitForSelector('[data-hinzu="wert"]');
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).messwert, null);
  });
});

// Counts the completions the page sends, at the moment it sends them.
const erledigungenZaehlen = (page) => page.addInitScript(() => {
  window.__erledigen = 0;
  const echt = window.fetch;
  window.fetch = function (pfad, ...rest) {
    if (String(pfad).endsWith('/erledigen')) window.__erledigen++;
    return echt.call(this, pfad, ...rest);
  };
});

test('two clicks 150 to 1,200 ms apart on "Durchgeführt" or a sub-item box complete once', async () => {
  const faelle = [
    { fall: '"Durchgeführt" in the pane', knopf: '.dabschluss [data-d="erledigen"]', ziel: 'Lüften' },
    { fall: 'a recurring sub-item\'s box', knopf: '.dunterpunkte .zeile [data-a="erledigen"]', ziel: 'Filter' },
  ];
  let ids;
  await mitSeite(browser, {
    fuellen: async (s) => {
      const haupt = await eintrag(s, { titel: 'Lüften', faellig: tag(0), intervall: woechentlich });
      const unter = await eintrag(s, { titel: 'Filter', faellig: tag(0), intervall: woechentlich, eltern_id: haupt.id });
      ids = { Lüften: haupt.id, Filter: unter.id };
    },
    vorher: async (p) => {
      await p.clock.install();
      await erledigungenZaehlen(p);
    },
  }, async (page, server) => {
    await oeffnen(page, 'Lüften');
    const historie = async (titel) => (await server.api('GET', `/api/eintraege/${ids[titel]}`)).historie.length;
    // The page's time stands still but for the steps between the clicks.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    for (const f of faelle) {
      for (const abstand of [150, 300, 500, 800, 1200]) {
        const name = `${f.fall}, ${abstand} ms apart`;
        const vorher = { gesendet: await page.evaluate(() => window.__erledigen), historie: await historie(f.ziel) };
        await page.click(f.knopf);
        // The first completion is answered and the pane drawn anew before the second click.
        await bis(async () => (await historie(f.ziel)) === vorher.historie + 1, `the first completion (${name})`);
        await page.waitForFunction(([id, n]) => S.detail && (S.detail.id === id ? S.detail.historie.length === n
          : S.detail.unterpunkte.some((u) => u.id === id && u.faellig > S.heute)), [ids[f.ziel], vorher.historie + 1]);
        await page.clock.runFor(abstand);
        await page.click(f.knopf);
        assert.equal(await page.evaluate(() => window.__erledigen), vorher.gesendet + 1, name);
        assert.equal(await historie(f.ziel), vorher.historie + 1, name);
        // The next intent comes after the moment has passed (its first click above completes).
        await page.clock.runFor(2000);
      }
    }
  });
});

test('"Durchgeführt" again 930 ms after "Rückgängig" completes again: the hold ends with the undo', async () => {
  const taeglich = { anzahl: 1, einheit: 'tage', berechnung: 'fix_ab_faelligkeit' };
  const faelle = [
    { fall: 'the row\'s box in the list', knopf: '#liste .zeile [data-a="erledigen"]', pane: false },
    { fall: '"Durchgeführt" in the pane', knopf: '.dabschluss [data-d="erledigen"]', pane: true },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      fuellen: (s) => eintrag(s, { titel: 'Blumen gießen', faellig: tag(0), intervall: taeglich }),
      vorher: async (p) => {
        await p.clock.install();
        await erledigungenZaehlen(p);
      },
    }, async (page, server) => {
      if (f.pane) await oeffnen(page, 'Blumen gießen');
      // The page's time stands still but for the steps the test takes.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      const faellig = async () => (await server.api('GET', '/api/eintraege'))[0].faellig;
      for (const runde of [1, 2]) {
        await page.click(f.knopf);
        await bis(async () => (await faellig()) === tag(1), `${f.fall}: completion ${runde} stored`);
        // The completion plays for 700 ms in the list before its message comes.
        if (!f.pane) await page.clock.runFor(700);
        await warteAufToast(page, 'Durchgeführt');
        if (runde === 2) break;
        await page.click('#toast button');
        await warteAufToast(page, 'Erledigung zurückgenommen');
        await bis(async () => (await faellig()) === tag(0), `${f.fall}: taken back`);
        await page.waitForFunction((pane) => (pane ? S.detail && S.detail.faellig === S.heute
          : S.eintraege.length === 1 && S.eintraege[0].faellig === S.heute && document.querySelector('#liste .zeile [data-a="erledigen"]')), f.pane);
        await page.clock.runFor(930);
      }
      assert.equal(await page.evaluate(() => window.__erledigen), 2, `${f.fall}: both completions sent`);
    });
  }
});

test('at 1000 px Enter on a row moves into the sheet, Tab stays in it, and closing gives the row the focus', async () => {
  await mitSeite(browser, {
    breite: 1000,
    fuellen: async (s) => {
      for (const t of ['Eins', 'Zwei', 'Drei']) await eintrag(s, { titel: t, faellig: tag(1) });
    },
  }, async (page) => {
    const zeile = page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: /^Zwei$/ }) });
    await zeile.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dTitel');
    await page.waitForFunction(() => document.querySelector('#detail').getBoundingClientRect().right <= window.innerWidth + 1);
    for (const taste of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press(taste);
        const wo = await page.evaluate(() => {
          const a = document.activeElement;
          const r = a.getBoundingClientRect();
          return { drin: !!a.closest('#detail'), was: a.outerHTML.slice(0, 60), sichtbar: r.right > 0 && r.left < window.innerWidth };
        });
        assert.ok(wo.drin && wo.sichtbar, `${taste} ${i + 1} left the sheet for ${wo.was}`);
      }
    }
    await page.keyboard.press('Escape');
    if (await page.evaluate(() => S.detail !== null)) await page.keyboard.press('Escape');
    await page.waitForFunction(() => S.detail === null);
    assert.ok(await zeile.evaluate((z) => document.activeElement === z), 'the row it came from has the focus');
  });
});

test('completing from the pane by Enter or double-click keeps the focus in the pane, not on the page', async () => {
  const faelle = [
    { titel: 'Lüften', intervall: woechentlich, art: 'Enter', danach: 'erledigen' },
    { titel: 'Brief', art: 'Enter', danach: 'zuruecknehmen' },
    { titel: 'Gießen', intervall: woechentlich, art: 'dblclick', danach: 'erledigen' },
    { titel: 'Paket', art: 'dblclick', danach: 'zuruecknehmen' },
  ];
  for (const breite of [1400, 1000]) {
    const ids = {};
    await mitSeite(browser, {
      breite,
      fuellen: async (s) => {
        for (const f of faelle) ids[f.titel] = (await eintrag(s, { titel: f.titel, faellig: tag(0), intervall: f.intervall })).id;
      },
      vorher: erledigungenZaehlen,
    }, async (page) => {
      for (const f of faelle) {
        const name = `${f.titel} (${f.intervall ? 'recurring' : 'one-off'}) by ${f.art} at ${breite} px`;
        const id = ids[f.titel];
        await page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${f.titel}$`) }) }).focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction((t) => document.activeElement && document.activeElement.id === 'dTitel' && S.detail.titel === t, f.titel);
        const gesendet = await page.evaluate(() => window.__erledigen);
        if (f.art === 'Enter') {
          for (let i = 0; i < 10 && !(await page.evaluate(() => document.activeElement.matches('[data-d="erledigen"]'))); i++)
            await page.keyboard.press('Tab');
          assert.ok(await page.evaluate(() => document.activeElement.matches('[data-d="erledigen"]')), `${name}: Tab reaches the button`);
          await page.keyboard.press('Enter');
        } else await page.dblclick('#detail .dabschluss [data-d="erledigen"]');
        // The completion is answered, the pane drawn anew and the action done with.
        await page.waitForFunction(([i, wk]) => S.detail && S.detail.id === i
          && (wk ? S.detail.faellig > S.heute : S.detail.status === 'erledigt')
          && document.querySelector(`#detail .dkoerper[data-eintrag="${i}"] .dabschluss [data-d="${wk ? 'erledigen' : 'zuruecknehmen'}"]`), [id, !!f.intervall]);
        const wo = () => page.evaluate(() => {
          const a = document.activeElement;
          return !a || a === document.body ? 'BODY' : `${a.closest('#detail') ? 'pane' : 'page'}:${a.dataset.d || a.id || a.localName}`;
        });
        assert.equal(await wo(), `pane:${f.danach}`, name);
        await page.keyboard.press('Tab');
        const weiter = await wo();
        assert.ok(weiter.startsWith('pane:') && weiter !== 'pane:papierkorb', `${name}: Tab goes on in the pane, not to ${weiter}`);
        assert.equal(await page.evaluate(() => window.__erledigen), gesendet + 1, `${name}: completed once`);
        await page.keyboard.press('Escape');
        if (await page.evaluate(() => S.detail !== null)) await page.keyboard.press('Escape');
        await page.waitForFunction(() => S.detail === null);
      }
    });
  }
});

test('Enter twice on "Durchgeführt" or "Erledigt" completes once and does not take it back', async () => {
  const ids = {};
  await mitSeite(browser, {
    fuellen: async (s) => {
      ids.Lüften = (await eintrag(s, { titel: 'Lüften', faellig: tag(0), intervall: woechentlich })).id;
      ids.Brief = (await eintrag(s, { titel: 'Brief', faellig: tag(0) })).id;
    },
    // The completions and take-backs the page sends, counted as they are sent.
    vorher: (p) => p.addInitScript(() => {
      window.__gesendet = [];
      const echt = window.fetch;
      window.fetch = function (pfad, optionen, ...rest) {
        if (optionen && optionen.method === 'POST' && /\/(erledigen|zuruecknehmen)$/.test(String(pfad))) window.__gesendet.push(String(pfad).split('/').pop());
        return echt.call(this, pfad, optionen, ...rest);
      };
    }),
  }, async (page, server) => {
    for (const titel of ['Lüften', 'Brief']) {
      await oeffnen(page, titel);
      await page.focus('#detail .dabschluss [data-d="erledigen"]');
      await page.evaluate(() => { window.__gesendet = []; });
      await page.keyboard.press('Enter');
      // The second Enter comes once the pane shows the result, on the control now in its place.
      await page.waitForFunction((wk) => (wk ? S.detail.faellig > S.heute : S.detail.status === 'erledigt')
        && document.activeElement.closest('#detail .dabschluss'), titel === 'Lüften');
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.evaluate(() => window.__gesendet), ['erledigen'], titel);
      const historie = (await server.api('GET', `/api/eintraege/${ids[titel]}`)).historie;
      assert.equal(historie.filter((h) => !h.rueckgaengig).length, 1, `${titel}: one completion stands`);
    }
  });
});

test('text typed on an entry moved to the trash elsewhere stays in its field with the reason until restored or discarded', async () => {
  const GRUND = 'Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.';
  // weg: how the field is left; ende: what the user does then with the held text.
  const faelle = [
    { weg: 'Tab', ende: 'wiederherstellen' },
    { weg: 'Escape', ende: 'verwerfen' },
    { weg: 'a click on another entry', ende: 'wiederherstellen' },
    { weg: 'a click on another entry', ende: 'verwerfen' },
  ];
  for (const f of faelle) {
    let id;
    await mitSeite(browser, {
      fuellen: async (s) => {
        ({ id } = await eintrag(s, { titel: 'Dachrinne', faellig: tag(1) }));
        await eintrag(s, { titel: 'Keller', faellig: tag(2) });
      },
    }, async (page, server) => {
      const fall = `${f.weg}, ${f.ende}`;
      await oeffnen(page, 'Dachrinne');
      await page.click('#dStand');
      await page.keyboard.type('Leiter geholt');
      await server.api('DELETE', `/api/eintraege/${id}`);
      if (f.weg === 'Tab') await page.keyboard.press('Tab');
      else if (f.weg === 'Escape') await page.keyboard.press('Escape');
      else await page.locator('#liste .zeile', { hasText: 'Keller' }).click();
      await warteAufToast(page, GRUND);
      await page.waitForFunction(() => S.detail && S.detail.status === 'geloescht' && document.querySelector('.dgehalten'));
      assert.equal(await page.evaluate(() => S.detail.titel), 'Dachrinne', `${fall}: the pane keeps the entry`);
      assert.equal(await page.inputValue('#dStand'), 'Leiter geholt', `${fall}: the text stays in its field`);
      assert.equal(await page.isEnabled('#dStand'), true, `${fall}: the field can still be copied from`);
      assert.equal(await page.textContent('.dgehalten span'), `Nicht gespeichert: ${GRUND}`, `${fall}: the reason beside it`);
      const offen = await page.$$eval('#detail .dkoerper :is(input, select, textarea, button)', (l) =>
        l.filter((el) => !el.disabled).map((el) => el.dataset.d || el.id));
      assert.deepEqual(offen, ['wiederherstellen', 'dStand', 'verwerfen'], `${fall}: the rest of the pane is the trash's`);
      if (f.weg !== 'Escape') {
        // Another entry, or closing the pane, waits until the text has a place.
        await page.locator('#liste .zeile', { hasText: 'Keller' }).click();
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForTimeout(300);
        assert.equal(await page.evaluate(() => S.detail && S.detail.titel), 'Dachrinne', `${fall}: the pane stays`);
        assert.equal(await page.inputValue('#dStand'), 'Leiter geholt', `${fall}: the text stays`);
      }
      // Closing the window in this state keeps the text and says why, the same way.
      const beimSchliessen = await page.evaluate(() => window.merivoSichern());
      assert.deepEqual(beimSchliessen, { gesendet: true, fehler: GRUND, text: JSON.stringify({ stand: 'Leiter geholt' }) }, `${fall}: the window's close`);
      if (f.ende === 'wiederherstellen') {
        await page.click('[data-d="wiederherstellen"]');
        await warteAufToast(page, 'Wiederhergestellt');
        await bis(async () => (await server.api('GET', `/api/eintraege/${id}`)).stand === 'Leiter geholt', `${fall}: the text saved once restored`, 15000);
        await page.waitForFunction(() => S.detail && S.detail.status === 'offen' && !document.querySelector('.dgehalten'));
        assert.equal(await page.inputValue('#dStand'), 'Leiter geholt');
      } else {
        await page.click('.dgehalten [data-d="verwerfen"]');
        assert.equal(await page.locator('.dgehalten').count(), 0, `${fall}: the reason goes with the text`);
        assert.equal(await page.inputValue('#dStand'), '', `${fall}: the field shows the entry again`);
        assert.equal(await page.isEnabled('#dStand'), false);
        assert.deepEqual(await page.evaluate(() => window.merivoSichern()), { gesendet: false }, `${fall}: nothing held at the close`);
        await page.locator('#liste .zeile', { hasText: 'Keller' }).click();
        await page.waitForFunction(() => S.detail && S.detail.titel === 'Keller');
        assert.equal((await server.api('GET', `/api/eintraege/${id}`)).stand || '', '', `${fall}: nothing sent`);
      }
    });
  }
});
