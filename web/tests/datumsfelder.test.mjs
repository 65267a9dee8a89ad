// The page's date fields read a date typed key by key: digits with or without dots, a two-digit
// year (20yy), or year first; a date that cannot be meant is refused with a word, stays in the
// field and is never sent. One reader for every field, checked here on each of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, warteAufToast, bis } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

async function oeffnen(page, titel) {
  await page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${titel}$`) }) }).click();
  await page.waitForFunction((t) => S.detail && S.detail.titel === t && document.querySelector('#dTitel'), titel);
}

// The typed forms of an ISO date: "3.10.27", "03102027", "031027", "2027-10-03".
function getippt(iso) {
  const [j, m, t] = iso.split('-');
  return { punkte: `${Number(t)}.${Number(m)}.${j.slice(2)}`, ziffern: `${t}${m}${j}`, kurz: `${t}${m}${j.slice(2)}`, iso };
}

test('the reader: digits, dots, a two-digit year and year first; impossible dates refused with a word', async () => {
  await mitSeite(browser, {}, async (page) => {
    const faelle = [
      ['3.10.27', { iso: '2027-10-03' }],
      ['03.10.2027', { iso: '2027-10-03' }],
      ['3.10.2027.', { iso: '2027-10-03' }],
      ['24122026', { iso: '2026-12-24' }],
      ['241226', { iso: '2026-12-24' }],
      ['3/10/27', { iso: '2027-10-03' }],
      [' 3. 10. 2027 ', { iso: '2027-10-03' }],
      ['2027-10-03', { iso: '2027-10-03' }],
      ['29.2.28', { iso: '2028-02-29' }],
      ['1.1.1900', { iso: '1900-01-01' }],
      ['31.12.2200', { iso: '2200-12-31' }],
      ['', { iso: null }],
      ['3.10.0027', { fehler: 'Das Jahr 0027 geht nicht: bitte ein Jahr von 1900 bis 2200.' }],
      ['0027-10-03', { fehler: 'Das Jahr 0027 geht nicht: bitte ein Jahr von 1900 bis 2200.' }],
      ['1.1.2201', { fehler: 'Das Jahr 2201 geht nicht: bitte ein Jahr von 1900 bis 2200.' }],
      ['31.9.2027', { fehler: 'Den 31.9. gibt es nicht.' }],
      ['29.2.2027', { fehler: 'Den 29.2.2027 gibt es nicht.' }],
      ['3.13.27', { fehler: 'Einen Monat 13 gibt es nicht.' }],
      ['3.10.', { fehler: '„3.10.“ ist kein Datum. Bitte so eingeben: 3.10.2027' }],
      ['3102027', { fehler: '„3102027“ ist kein Datum. Bitte so eingeben: 3.10.2027' }],
      ['morgen', { fehler: '„morgen“ ist kein Datum. Bitte so eingeben: 3.10.2027' }],
    ];
    for (const [text, erwartet] of faelle) assert.deepEqual(await page.evaluate((t) => datumLesen(t), text), erwartet, text);
    assert.deepEqual(await page.evaluate(() => datumLesen('1.1.27', { min: '2027-01-02' })), { fehler: 'Das Datum ist zu früh: frühestens 02.01.2027.' });
    assert.deepEqual(await page.evaluate(() => datumLesen('3.1.27', { max: '2027-01-02' })), { fehler: 'Das Datum ist zu spät: spätestens 02.01.2027.' });
  });
});

// Every date field of the page: how it is reached with the focus in it, how a typed date leaves
// it, and the request that carries the date.
const naechstesJahr = Number(tag(0).slice(0, 4)) + 1;
const FELDER = [
  {
    name: 'the pane\'s "Fällig"', iso: `${naechstesJahr}-10-03`, pfad: /\/api\/eintraege\/\d+$/, wert: (b) => b.faellig,
    hin: async (page) => { await oeffnen(page, 'Tür ölen'); await page.focus('#dFaellig'); },
  },
  {
    name: '"Ausblenden bis"', iso: `${naechstesJahr}-12-24`, pfad: /\/zurueckstellen$/, wert: (b) => b.bis,
    hin: async (page) => { await oeffnen(page, 'Tür ölen'); await page.click('[data-hinzu="zu"]'); await page.waitForFunction(() => document.activeElement.id === 'dZu'); },
  },
  {
    name: '"Durchgeführt am"', iso: tag(-3), pfad: /\/erledigen$/, wert: (b) => b.datum,
    hin: async (page) => { await oeffnen(page, 'Tür ölen'); await page.click('[data-d="datumnotiz"]'); await page.focus('#dErlDatum'); },
    senden: async (page) => { await page.keyboard.press('Tab'); await page.click('[data-d="erledigen"]'); },
  },
  {
    name: '"Rückgabe bis"', iso: `${naechstesJahr}-01-09`, pfad: /\/api\/eintraege\/\d+$/, wert: (b) => b.bestellung && b.bestellung.rueckgabe_bis,
    hin: async (page) => { await oeffnen(page, 'Zelt'); await page.focus('#dRueckgabe'); },
  },
  {
    name: '"Garantie bis"', iso: `${naechstesJahr + 1}-11-30`, pfad: /\/api\/eintraege\/\d+$/, wert: (b) => b.bestellung && b.bestellung.garantie_bis,
    hin: async (page) => { await oeffnen(page, 'Zelt'); await page.focus('#dGarantie'); },
  },
  {
    name: '"Anderes Datum" of the postpone menu', iso: `${naechstesJahr}-02-05`, pfad: /\/api\/eintraege\/\d+$/, wert: (b) => b.faellig,
    hin: async (page) => {
      await page.locator('#liste .zeile', { hasText: 'Tür ölen' }).locator('[data-a="verschieben"]').click();
      await page.focus('.pop input.datum');
    },
    senden: (page) => page.keyboard.press('Enter'),
  },
  {
    name: 'the template date question', iso: `${naechstesJahr}-03-17`, pfad: /\/api\/vorlagen\/\d+\/verwenden$/, wert: (b) => b.termin,
    hin: async (page) => {
      await page.evaluate(() => einstellungen('vorlagen'));
      await page.locator('.overlay.einst .vorlage', { has: page.locator('.vkopf b', { hasText: /^Umzug$/ }) }).locator('.vkopf').click();
      await page.locator('.overlay.einst [data-vk="verwenden"]').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.stichtagpop input.datum'));
    },
    senden: (page) => page.keyboard.press('Enter'),
  },
];

const fuellen = async (s) => {
  await eintrag(s, { titel: 'Tür ölen', faellig: tag(2) });
  await eintrag(s, { titel: 'Zelt', bestellung: { status: 'bestellt' } });
};

// The bodies of the requests to `pfad` sent from now on.
function mitschreiben(page, pfad) {
  const liste = [];
  page.on('request', (r) => { if (r.method() !== 'GET' && pfad.test(r.url())) liste.push(JSON.parse(r.postData() || '{}')); });
  return liste;
}

for (const form of ['punkte', 'ziffern', 'kurz', 'iso']) {
  test(`every date field takes a date typed key by key as ${form}, and sends it once`, async () => {
    for (const f of FELDER) {
      await mitSeite(browser, { fuellen }, async (page) => {
        await f.hin(page);
        await page.keyboard.press('Control+A');
        const gesendet = mitschreiben(page, f.pfad);
        await page.keyboard.type(getippt(f.iso)[form], { delay: 40 });
        await (f.senden ? f.senden(page) : page.keyboard.press('Tab'));
        await bis(() => gesendet.some((b) => f.wert(b)), `${f.name}: the request`);
        await page.waitForTimeout(300);
        assert.deepEqual(gesendet.map(f.wert).filter(Boolean), [f.iso], `${f.name} (${form})`);
      });
    }
  });
}

test('a date that cannot be meant is refused in every field: its word, the text kept, nothing sent', async () => {
  const falsch = [['3.10.0027', 'Das Jahr 0027 geht nicht'], ['31.9.27', 'Den 31.9. gibt es nicht.']];
  for (const f of FELDER) {
    for (const [text, wort] of falsch) {
      await mitSeite(browser, { fuellen }, async (page) => {
        await f.hin(page);
        await page.keyboard.press('Control+A');
        const gesendet = mitschreiben(page, f.pfad);
        await page.keyboard.type(text, { delay: 20 });
        await (f.senden ? f.senden(page) : page.keyboard.press('Tab'));
        await warteAufToast(page, wort);
        await page.waitForTimeout(400);
        assert.deepEqual(gesendet.filter((b) => f.wert(b) !== undefined && f.wert(b) !== null), [], `${f.name}: ${text} sent nothing`);
        const feld = page.locator('input.datum[aria-invalid="true"]');
        assert.equal(await feld.count(), 1, `${f.name}: ${text} marked`);
        assert.equal(await feld.inputValue(), text, `${f.name}: ${text} kept in the field`);
      });
    }
  }
});

test('the calendar button opens the picker; a picked day fills the field in its form and is saved', async () => {
  await mitSeite(browser, { fuellen }, async (page, server) => {
    await oeffnen(page, 'Tür ölen');
    const zeile = page.locator('#dFaellig').locator('xpath=..');
    assert.equal(await zeile.locator('.kalender').getAttribute('tabindex'), '-1', 'typing is the keyboard\'s way');
    const geoeffnet = await page.evaluate(() => {
      const wahl = document.querySelector('#dFaellig').parentElement.querySelector('.kalwahl');
      window.__gezeigt = 0;
      wahl.showPicker = () => { window.__gezeigt++; };
      return wahl.type;
    });
    assert.equal(geoeffnet, 'date');
    await zeile.locator('.kalender').click();
    assert.equal(await page.evaluate(() => window.__gezeigt), 1);
    assert.equal(await zeile.locator('.kalwahl').inputValue(), tag(2), 'the picker starts at the field\'s date');
    const iso = `${naechstesJahr}-06-30`;
    await zeile.locator('.kalwahl').evaluate((el, d) => { el.value = d; el.dispatchEvent(new Event('change', { bubbles: true })); }, iso);
    await bis(async () => (await server.api('GET', '/api/eintraege')).some((e) => e.faellig === iso), 'the picked day saved');
    assert.equal(await page.inputValue('#dFaellig'), `30.06.${naechstesJahr}`);
  });
});
