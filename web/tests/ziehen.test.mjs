import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, warteAufToast } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

const zeile = (page, titel) => page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${titel}$`) }) });

async function mitte(locator) {
  const r = await locator.boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

// Presses on the row's title, moves in small steps to the target (found after the drag started)
// and releases there.
async function ziehe(page, von, zielFn) {
  const start = await mitte(von.locator('.ztitel'));
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 4, start.y + 12, { steps: 3 });
  const ziel = await mitte(await zielFn());
  await page.mouse.move(ziel.x, ziel.y, { steps: 8 });
  await page.mouse.up();
}

function patches(page) {
  const liste = [];
  page.on('request', (r) => { if (r.method() === 'PATCH') liste.push(JSON.parse(r.postData())); });
  return liste;
}

test('dropping an entry onto a row makes it a sub-item, and undo takes that back', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Garage', faellig: tag(2) });
      await eintrag(s, { titel: 'Tor ölen', faellig: tag(3) });
    },
  }, async (page, server) => {
    const gesendet = patches(page);
    await ziehe(page, zeile(page, 'Tor ölen'), () => zeile(page, 'Garage'));
    assert.equal(await warteAufToast(page, 'Unterpunkt'), '„Tor ölen“ ist jetzt Unterpunkt von „Garage“Rückgängig');
    assert.deepEqual(gesendet, [{ eltern_id: 1 }]);
    assert.equal((await server.api('GET', '/api/eintraege/2')).eltern_id, 1);
    await page.click('#toast button');
    await page.waitForFunction(() => S.eintraege.every((e) => e.eltern_id === null));
    assert.deepEqual(gesendet, [{ eltern_id: 1 }, { eltern_id: null }]);
  });
});

test('a sub-item dropped on the zone at the top is no sub-item any more', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      const eltern = await eintrag(s, { titel: 'Keller', faellig: tag(2) });
      await eintrag(s, { titel: 'Entfeuchter leeren', faellig: tag(3), eltern_id: eltern.id });
    },
  }, async (page) => {
    const gesendet = patches(page);
    await ziehe(page, zeile(page, 'Keller › Entfeuchter leeren'), () => page.locator('#dropzone'));
    assert.equal(await warteAufToast(page, 'kein Unterpunkt'), '„Entfeuchter leeren“ ist kein Unterpunkt mehrRückgängig');
    assert.deepEqual(gesendet, [{ eltern_id: null }]);
    assert.equal(await page.locator('#dropzone').count(), 0);
    await ziehe(page, zeile(page, 'Entfeuchter leeren'), () => zeile(page, 'Keller'));
    await warteAufToast(page, 'jetzt Unterpunkt');
    await ziehe(page, zeile(page, 'Keller › Entfeuchter leeren'), () => zeile(page, 'Keller'));
    await page.waitForTimeout(500);
    assert.equal(gesendet.length, 2, 'dropping on the own parent changes nothing');
  });
});

test('dropping an entry onto a sidebar category moves it there; the same category sends nothing', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Rosen schneiden', faellig: tag(2), kategorie_id: 1 }) }, async (page, server) => {
    const gesendet = patches(page);
    await ziehe(page, zeile(page, 'Rosen schneiden'), () => page.locator('#navKat [data-kat="1"]'));
    await page.waitForTimeout(500);
    assert.deepEqual(gesendet, []);
    await ziehe(page, zeile(page, 'Rosen schneiden'), () => page.locator('#navKat [data-kat="2"]'));
    assert.equal(await warteAufToast(page, 'ist jetzt in'), '„Rosen schneiden“ ist jetzt in GartenRückgängig');
    assert.deepEqual(gesendet, [{ kategorie_id: 2 }]);
    assert.equal((await server.api('GET', '/api/eintraege'))[0].kategorie_id, 2);
    assert.equal(await page.textContent('#navKat [data-kat="2"] .navzahl'), '1');
  });
});

test('a press that moves 5 px opens the entry instead of dragging', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Kurz', faellig: tag(2) }) }, async (page) => {
    const gesendet = patches(page);
    const p = await mitte(zeile(page, 'Kurz').locator('.ztitel'));
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 3, p.y + 4, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Kurz');
    assert.equal(await page.locator('#geist').count(), 0);
    assert.deepEqual(gesendet, []);
  });
});

test('categories are reordered by dragging; an unchanged order sends nothing', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    const gesendet = [];
    page.on('request', (r) => { if (r.url().endsWith('/reihenfolge')) gesendet.push(JSON.parse(r.postData())); });
    const haus = await mitte(page.locator('#navKat [data-kat="1"]'));
    await page.mouse.move(haus.x, haus.y);
    await page.mouse.down();
    await page.mouse.move(haus.x, haus.y + 3, { steps: 2 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    assert.deepEqual(gesendet, []);
    const garten = await mitte(page.locator('#navKat [data-kat="2"]'));
    await page.mouse.move(haus.x, haus.y);
    await page.mouse.down();
    await page.mouse.move(haus.x, garten.y + 12, { steps: 6 });
    await page.mouse.up();
    await warteAufToast(page, 'Reihenfolge gespeichert');
    assert.deepEqual(gesendet, [[2, 1, 3, 4, 5, 6, 7]]);
    assert.deepEqual((await server.api('GET', '/api/kategorien')).map((k) => k.id), [2, 1, 3, 4, 5, 6, 7]);
    assert.deepEqual(await page.$$eval('#navKat [data-kat]', (k) => k.map((x) => Number(x.dataset.kat))), [2, 1, 3, 4, 5, 6, 7]);
    // The first press without a drag was a click that chose the category; the click after the
    // drag is swallowed and leaves it chosen.
    assert.equal(await page.evaluate(() => S.kategorie), 1);
  });
});

// A finger through the browser's own touch input: down at von, held until gehalten() resolves (the
// drag has started), then moved in steps to the target and lifted there.
async function fingerZiehen(page, von, gehalten, zielFn) {
  const cdp = await page.context().newCDPSession(page);
  const finger = (type, p) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: p ? [{ x: p.x, y: p.y }] : [] });
  const start = await mitte(von);
  await finger('touchStart', start);
  await gehalten();
  const ziel = await mitte(await zielFn());
  for (let i = 1; i <= 10; i++)
    await finger('touchMove', { x: start.x + ((ziel.x - start.x) * i) / 10, y: start.y + ((ziel.y - start.y) * i) / 10 });
  await finger('touchEnd');
  await cdp.detach();
}

test('a finger drags after a hold: a row onto a sidebar category, a category to a new place', async () => {
  const faelle = [
    {
      fall: 'row onto a category',
      von: (page) => zeile(page, 'Rosen schneiden').locator('.ztitel'),
      gehalten: (page) => page.waitForSelector('#geist'),
      ziel: (page) => page.locator('#navKat [data-kat="2"]'),
      pruefen: async (page, server, gesendet) => {
        assert.equal(await warteAufToast(page, 'ist jetzt in'), '„Rosen schneiden“ ist jetzt in GartenRückgängig');
        assert.deepEqual(gesendet, [{ kategorie_id: 2 }]);
        assert.equal((await server.api('GET', '/api/eintraege'))[0].kategorie_id, 2);
      },
    },
    {
      fall: 'category in the sidebar',
      von: (page) => page.locator('#navKat [data-kat="1"]'),
      gehalten: (page) => page.waitForSelector('#navKat .gehoben'),
      ziel: async (page) => page.locator('#navKat [data-kat="3"]'),
      pruefen: async (page, server) => {
        await warteAufToast(page, 'Reihenfolge gespeichert');
        assert.deepEqual((await server.api('GET', '/api/kategorien')).map((k) => k.id), [2, 3, 1, 4, 5, 6, 7]);
        assert.equal(await page.evaluate(() => S.kategorie), null, 'the tap after the drag chose nothing');
      },
    },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { finger: true, fuellen: (s) => eintrag(s, { titel: 'Rosen schneiden', faellig: tag(2), kategorie_id: 1 }) }, async (page, server) => {
      const gesendet = patches(page);
      await fingerZiehen(page, f.von(page), () => f.gehalten(page), () => f.ziel(page));
      await f.pruefen(page, server, gesendet);
    });
  }
});

test('a finger that moves at once scrolls the list and drags nothing', async () => {
  await mitSeite(browser, {
    finger: true,
    fuellen: async (s) => { for (let i = 0; i < 30; i++) await eintrag(s, { titel: `Eintrag ${i}`, faellig: tag(2) }); },
  }, async (page) => {
    const gesendet = patches(page);
    const cdp = await page.context().newCDPSession(page);
    const start = await mitte(page.locator('#liste'));
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [start] });
    for (let i = 1; i <= 10; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: start.x, y: start.y - i * 30 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await page.waitForFunction(() => document.querySelector('#liste').scrollTop > 100);
    assert.equal(await page.locator('#geist').count(), 0);
    assert.deepEqual(gesendet, []);
  });
});
