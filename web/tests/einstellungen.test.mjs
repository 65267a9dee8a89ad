import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, warteAufToast, bis } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

const titel = (page) => page.textContent('.overlay.einst .etitel');
const zeigtSeite = (page) => page.$eval('.overlay.einst .sheet', (s) => s.classList.contains('zeigt'));
const sichtbar = (page, sel) => page.locator(sel).isVisible();
const krow = (page, name) => page.locator('.krow[data-kid]', { has: page.locator(`input[value="${name}"]`) });

// Requests whose answer has come in: what the test reads from the server afterwards includes them.
function anfragen(page, methode, teil) {
  const liste = [];
  page.on('requestfinished', (r) => {
    if (methode.split(' ').includes(r.method()) && r.url().includes(teil)) liste.push({ url: r.url(), body: r.postData() ? JSON.parse(r.postData()) : null });
  });
  return liste;
}

async function warteBis(fn, text) {
  for (let i = 0; i < 150; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${text}`);
}

test('opening picks the section: none is "Allgemein", "abgleich" is "iCloud", unknown is the first', async () => {
  await mitSeite(browser, {}, async (page) => {
    for (const [tab, erwartet] of [[undefined, 'Allgemein'], ['abgleich', 'iCloud'], ['gibtsnicht', 'Allgemein'], ['personen', 'Personen']]) {
      await page.evaluate((t) => einstellungen(t), tab);
      assert.equal(await titel(page), erwartet, `tab ${tab}`);
      assert.equal(await page.locator('.overlay.einst').count(), 1, 'opening again replaces the sheet');
      assert.equal(await page.getAttribute('.enavitem[aria-selected="true"]', 'data-seite'), erwartet === 'iCloud' ? 'icloud' : erwartet.toLowerCase());
    }
    assert.equal(await page.getAttribute('.sheet', 'aria-label'), 'Einstellungen');
    assert.equal(await page.getAttribute('.enav', 'aria-label'), 'Bereiche');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Schließen');
    assert.equal(await sichtbar(page, '.efertig'), false, '"Fertig" only on phones');
    assert.deepEqual(await page.$$eval('.engruppe', (gs) => gs.map((g) => g.querySelectorAll('.enavitem').length)), [3, 3, 2]);
    await page.click('.enavitem[data-seite="kategorien"]');
    assert.equal(await titel(page), 'Kategorien');
    assert.equal(await page.textContent('.esatz'), 'Reihenfolge, Tageslimit und wann Überfälliges „hoch“ wird.');
  });
});

test('backdrop, cross, "Fertig" and Escape close the sheet and reload the list', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Dachrinne' }) }, async (page, server) => {
    const listen = anfragen(page, 'GET', '/api/eintraege?');
    const wege = {
      hintergrund: () => page.mouse.click(5, 5),
      kreuz: () => page.click('.ezu'),
      escape: () => page.keyboard.press('Escape'),
      fertig: () => page.evaluate(() => document.querySelector('.efertig').click()),
    };
    for (const [name, schliessen] of Object.entries(wege)) {
      await page.evaluate(() => einstellungen('personen'));
      await page.focus('[data-e="pneu"]');
      // Changed behind the sheet: closing must show it.
      await server.api('POST', '/api/eintraege', { titel: `Neu ${name}` });
      const vorher = listen.length;
      await schliessen();
      await page.waitForSelector('.overlay.einst', { state: 'detached' });
      await warteBis(() => listen.length > vorher, `list reload after ${name}`);
      await page.locator('#liste .ztitel', { hasText: `Neu ${name}` }).waitFor();
    }
    await page.evaluate(() => einstellungen());
    await page.click('.sheet');
    assert.equal(await page.locator('.overlay.einst').count(), 1, 'a click inside the sheet keeps it');
  });
});

test('on a phone the sheet lists the sections first, then one section with a back link', async () => {
  await mitSeite(browser, { breite: 390, hoehe: 800 }, async (page) => {
    await page.click('#bottombar [data-nav="mehr"]');
    await page.waitForSelector('.overlay.einst');
    assert.equal(await zeigtSeite(page), false);
    assert.equal(await sichtbar(page, '.enav'), true);
    assert.equal(await sichtbar(page, '.eseite'), false);
    assert.equal(await sichtbar(page, '.efertig'), true);
    const box = await page.locator('.sheet').boundingBox();
    assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 390, 800], 'the sheet fills the screen');
    await page.click('.enavitem[data-seite="kategorien"]');
    assert.equal(await sichtbar(page, '.enav'), false);
    assert.equal(await sichtbar(page, '.ezurueck'), true);
    assert.equal(await sichtbar(page, '.ezu'), false);
    assert.equal(await sichtbar(page, '.kkopf'), false, 'no column heads on phones');
    await page.click('.ezurueck');
    assert.equal(await sichtbar(page, '.enav'), true);
    await page.click('.enavitem[data-seite="allgemein"]');
    assert.equal(await page.locator('#eArchiv').count(), 0, 'no archive switch on phones');
    assert.equal(await page.textContent('.earchiv'), 'Pausierte IntervalleErledigtPapierkorb');
    await page.click('.ezurueck');
    await page.click('.efertig');
    await page.waitForSelector('.overlay.einst', { state: 'detached' });
    // With a section named, a phone opens on it.
    await page.evaluate(() => einstellungen('import'));
    assert.equal(await zeigtSeite(page), true);
    assert.equal(await titel(page), 'Import');
  });
});

test('"Allgemein": start view, dice, numbers, and the archive links when the sidebar has none', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await page.evaluate(() => einstellungen());
    const optionen = await page.$$eval('#eStart option', (os) => os.map((o) => o.value));
    assert.deepEqual(optionen.slice(0, 5), ['alle', 'dringend', 'faellig', 'wichtig', 'kat:1']);
    await page.selectOption('#eStart', 'kat:2');
    await warteAufToast(page, 'Startansicht für dieses Gerät gespeichert');
    assert.equal(await page.isHidden('#wuerfel'), true);
    await page.click('#eZufall');
    assert.equal(await page.isHidden('#wuerfel'), false, 'the dice shows at once');
    assert.equal(await page.getAttribute('#eZufall', 'aria-checked'), 'true');
    await page.selectOption('#eKatzahl', 'keine');
    assert.equal(await page.locator('#navKat .navzahl').count(), 1, 'only "Alle" keeps its number');
    assert.equal(await page.locator('.earchiv').count(), 0);
    await page.click('#eArchiv');
    assert.equal(await page.isHidden('#navAndere'), true);
    await page.locator('.earchiv').waitFor();
    await warteBis(async () => (await server.api('GET', '/api/geraet'))['kh-archiv'] === false, 'device setting stored');
    const g = await server.api('GET', '/api/geraet');
    assert.equal(g['kh-start'], 'kat:2');
    assert.equal(g['kh-zufall'], true);
    assert.equal(g['kh-katzahl2'], 'keine');
    await page.click('.earchiv [data-ansicht="papierkorb"]');
    await page.waitForSelector('.overlay.einst', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Papierkorb');
  });
});

test('"Darstellung": the chosen picture is marked and the theme applies at once', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await page.evaluate(() => einstellungen('darstellung'));
    const gewaehlt = () => page.getAttribute('.ethema[aria-pressed="true"]', 'data-thema');
    assert.equal(await gewaehlt(), 'auto');
    assert.equal(await page.locator('.ethema[data-thema="auto"] .ehalb').count(), 2, 'light and dark halves');
    await page.click('.ethema[data-thema="dunkel"]');
    assert.equal(await gewaehlt(), 'dunkel');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    const ring = await page.$eval('.ethema[aria-pressed="true"] .ebild', (e) => getComputedStyle(e).boxShadow);
    assert.match(ring, /3px/);
    await page.click('.ethema[data-thema="hell"]');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await page.click('.ethema[data-thema="auto"]');
    assert.equal(await page.getAttribute('html', 'data-theme'), null);
    await warteBis(async () => (await server.api('GET', '/api/geraet'))['kh-thema'] === 'auto', 'theme stored');
  });
});

test('categories: limit, escalation with an odd stored value, name, new category', async () => {
  await mitSeite(browser, { fuellen: (s) => s.api('PATCH', '/api/kategorien/2', { eskalation_tage: 5 }) }, async (page, server) => {
    const patches = anfragen(page, 'PATCH', '/api/kategorien/');
    const listen = anfragen(page, 'GET', '/api/eintraege?');
    await page.evaluate(() => einstellungen('kategorien'));
    const garten = krow(page, 'Garten');
    assert.equal(await garten.locator('[data-e="kesk"] option:checked').textContent(), 'nach 5 Tagen');
    assert.equal(await garten.locator('[data-e="kesk"] option').count(), 7);
    assert.equal(await krow(page, 'Haus').locator('[data-e="kesk"] option').count(), 6);
    assert.equal(await krow(page, 'Sonstiges').locator('[data-e="kesk"] option:checked').textContent(), 'eskaliert nie');
    const vorher = listen.length;
    await garten.locator('[data-e="klimit"]').selectOption('1');
    await warteAufToast(page, 'Gespeichert');
    await warteBis(() => listen.length > vorher, 'a changed limit reloads the list');
    await krow(page, 'Haus').locator('[data-e="kesk"]').selectOption('');
    await warteBis(() => patches.length === 2, 'escalation saved');
    await page.fill('.krow[data-kid="3"] .kname', 'Elektronik');
    await page.press('.krow[data-kid="3"] .kname', 'Tab');
    await warteBis(() => patches.length === 3, 'name saved');
    assert.deepEqual(patches.map((p) => [p.url.replace(/.*kategorien/, ''), p.body]), [
      ['/2', { tageslimit: 1 }], ['/1', { eskalation_tage: null }], ['/3', { name: 'Elektronik' }]]);
    const k = await server.api('GET', '/api/kategorien');
    assert.deepEqual(k.slice(0, 3).map((x) => [x.name, x.eskalation_tage, x.tageslimit]), [['Haus', null, null], ['Garten', 5, 1], ['Elektronik', 14, null]]);

    const posts = anfragen(page, 'POST', '/api/kategorien');
    await page.fill('[data-e="kneu"]', '  Keller  ');
    await page.press('[data-e="kneu"]', 'Enter');
    await krow(page, 'Keller').waitFor();
    assert.deepEqual(posts.map((p) => p.body), [{ name: 'Keller', eskalation_tage: 14 }]);
    assert.equal(await krow(page, 'Keller').locator('[data-e="kesk"] option:checked').textContent(), 'nach 14 Tagen');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.e), 'kneu');
    // A refused name shows the server's text and the stored name again.
    await page.fill('[data-e="kneu"]', 'Haus');
    await page.press('[data-e="kneu"]', 'Enter');
    await warteAufToast(page, 'gibt es schon');
    await page.fill('.krow[data-kid="2"] .kname', 'Haus');
    await page.press('.krow[data-kid="2"] .kname', 'Tab');
    await warteAufToast(page, 'Die Kategorie „Haus“ gibt es schon.');
    await page.waitForFunction(() => document.querySelector('.krow[data-kid="2"] .kname').value === 'Garten');
  });
});

test('Enter twice on a new category or person adds it once', async () => {
  const faelle = [
    { fall: 'category', seite: 'kategorien', feld: 'kneu', pfad: '/api/kategorien', name: 'Keller' },
    { fall: 'person', seite: 'personen', feld: 'pneu', pfad: '/api/personen', name: 'Zoe' },
  ];
  await mitSeite(browser, {}, async (page, server) => {
    for (const f of faelle) {
      const posts = anfragen(page, 'POST', f.pfad);
      await page.evaluate((seite) => einstellungen(seite), f.seite);
      await page.fill(`[data-e="${f.feld}"]`, f.name);
      await page.press(`[data-e="${f.feld}"]`, 'Enter');
      await page.press(`[data-e="${f.feld}"]`, 'Enter');
      await page.locator(`.overlay.einst input[value="${f.name}"]`).waitFor();
      await warteBis(() => posts.length >= 1, `the ${f.fall} sent`);
      assert.equal(posts.length, 1, f.fall);
      assert.equal((await server.api('GET', f.pfad)).filter((x) => x.name === f.name).length, 1, f.fall);
      assert.equal(await page.locator('#toast[role="alert"]').count(), 0, `${f.fall}: no error`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.overlay.einst', { state: 'detached' });
    }
  });
});

test('removing a category takes two clicks and clears the filter when it was this one', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Rosen schneiden', kategorie_id: 2 }) }, async (page, server) => {
    await page.click('#navKat [data-kat="2"]');
    await page.waitForFunction(() => S.kategorie === 2);
    const loeschen = anfragen(page, 'DELETE', '/api/kategorien/');
    await page.evaluate(() => einstellungen('kategorien'));
    const bin = krow(page, 'Garten').locator('[data-e="kweg"]');
    await bin.click();
    assert.equal(await warteAufToast(page, 'Nochmal'), 'Nochmal tippen, um „Garten“ zu entfernen. Die Einträge bleiben.');
    assert.equal(await bin.getAttribute('title'), 'Nochmal tippen zum Entfernen – die Einträge bleiben');
    assert.match(await bin.getAttribute('class'), /scharf/);
    assert.equal(loeschen.length, 0);
    await bin.click();
    await page.waitForFunction(() => !S.kategorien.some((k) => k.id === 2));
    assert.equal(loeschen.length, 1);
    assert.equal(await page.evaluate(() => S.kategorie), null);
    assert.equal(await krow(page, 'Garten').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Alle Einträge');
    assert.equal((await server.api('GET', '/api/eintraege/1')).kategorie_id, null, 'the entry stays, without category');
    // An armed bin is disarmed by a redraw.
    await page.evaluate(() => einstellungen('kategorien'));
    await krow(page, 'Haus').locator('[data-e="kweg"]').click();
    await page.click('.enavitem[data-seite="kategorien"]');
    await krow(page, 'Haus').locator('[data-e="kweg"]').click();
    await page.waitForTimeout(300);
    assert.equal(loeschen.length, 1);
  });
});

test('categories are reordered by dragging their grip', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    const puts = anfragen(page, 'PUT', '/api/kategorien/reihenfolge');
    await page.evaluate(() => einstellungen('kategorien'));
    const griff = await krow(page, 'Technik').locator('.griff').boundingBox();
    const ziel = await krow(page, 'Haus').boundingBox();
    await page.mouse.move(griff.x + griff.width / 2, griff.y + griff.height / 2);
    await page.mouse.down();
    await page.mouse.move(griff.x + griff.width / 2, griff.y - 10, { steps: 3 });
    await page.mouse.move(griff.x + griff.width / 2, ziel.y + 4, { steps: 8 });
    await page.mouse.up();
    await warteAufToast(page, 'Reihenfolge gespeichert');
    assert.deepEqual(puts.map((p) => p.body), [[3, 1, 2, 4, 5, 6, 7]]);
    assert.deepEqual((await server.api('GET', '/api/kategorien')).slice(0, 3).map((k) => k.name), ['Technik', 'Haus', 'Garten']);
    assert.deepEqual(await page.$$eval('.krow[data-kid] .kname', (is) => is.slice(0, 3).map((i) => i.value)), ['Technik', 'Haus', 'Garten']);
    assert.equal(await page.textContent('#navKat [data-kat] .navname'), 'Technik', 'the sidebar follows');
  });
});

test('people: add, rename, archive and bring back', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    const bodies = anfragen(page, 'POST PATCH', '/api/personen');
    await page.evaluate(() => einstellungen('personen'));
    for (const name of ['Zoe', 'anna']) {
      await page.fill('[data-e="pneu"]', ` ${name} `);
      await page.press('[data-e="pneu"]', 'Enter');
      await page.locator(`.prow input[value="${name}"]`).waitFor();
    }
    assert.equal(await page.evaluate(() => document.activeElement.dataset.e), 'pneu');
    assert.deepEqual(await page.$$eval('.prow .avatar', (as) => as.map((a) => a.textContent)), ['A', 'Z']);
    const anna = page.locator('.prow', { has: page.locator('input[value="anna"]') });
    assert.equal(await anna.locator('.avatar').evaluate((a) => a.style.background), 'rgb(255, 149, 0)', 'avatar colour by id');
    await anna.locator('[data-e="parchiv"]').click();
    await page.locator('.prow.archiviert').waitFor();
    assert.deepEqual(await page.$$eval('.prow .pname', (is) => is.map((i) => i.value)), ['Zoe', 'anna'], 'archived last');
    const archiviert = page.locator('.prow.archiviert');
    assert.equal(await archiviert.locator('.pnotiz').textContent(), 'archiviert');
    assert.equal(await archiviert.locator('[data-e="parchiv"]').textContent(), 'Zurückholen');
    assert.equal(await page.evaluate(() => S.personen.filter((p) => !p.archiviert).length), 1);
    await archiviert.locator('.pname').fill('Anna');
    await archiviert.locator('.pname').press('Tab');
    await warteAufToast(page, 'Gespeichert');
    await archiviert.locator('[data-e="parchiv"]').click();
    await page.waitForFunction(() => !document.querySelector('.prow.archiviert'));
    assert.deepEqual(bodies.map((b) => [b.url.replace(/.*personen/, ''), b.body]), [
      ['', { name: 'Zoe' }], ['', { name: 'anna' }], ['/2', { archiviert: true }], ['/2', { name: 'Anna' }], ['/2', { archiviert: false }]]);
    assert.deepEqual((await server.api('GET', '/api/personen')).map((p) => [p.name, p.archiviert]), [['Anna', false], ['Zoe', false]]);
  });
});

test('the templates section mounts the template editor', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.evaluate(() => einstellungen('vorlagen'));
    await page.locator('.overlay.einst .einhalt .vorlage').first().waitFor();
    await page.fill('.overlay.einst [data-vneu]', 'Frühjahrsputz');
    await page.press('.overlay.einst [data-vneu]', 'Enter');
    await page.locator('.overlay.einst .vorlage .vkopf b', { hasText: 'Frühjahrsputz' }).waitFor();
    await page.click('.enavitem[data-seite="personen"]');
    await page.fill('[data-e="pneu"]', 'Max');
    await page.press('[data-e="pneu"]', 'Enter');
    await page.locator('.prow input[value="Max"]').waitFor();
    assert.equal(await page.evaluate(() => S.vorlagen === null || Array.isArray(S.vorlagen)), true);
  });
});

test('hostile names from the server stay text in the sheet', async () => {
  const boese = '<img src=x onerror="window.__boese=1">"\'';
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('POST', '/api/kategorien', { name: boese });
      await s.api('POST', '/api/personen', { name: boese });
    },
  }, async (page) => {
    for (const seite of ['kategorien', 'personen', 'allgemein']) {
      await page.evaluate((t) => einstellungen(t), seite);
      await page.waitForTimeout(100);
    }
    await page.evaluate(() => einstellungen('kategorien'));
    assert.equal(await page.locator('.krow img, .prow img, #eStart img').count(), 0);
    assert.equal(await page.evaluate(() => window.__boese), undefined);
    assert.equal(await page.locator('.krow[data-kid] .kname').last().inputValue(), boese);
    await page.locator('.krow[data-kid]').last().locator('[data-e="kweg"]').click();
    assert.equal(await warteAufToast(page, 'Nochmal'), `Nochmal tippen, um „${boese}“ zu entfernen. Die Einträge bleiben.`);
  });
});

test('the sheet keeps the focus inside over 30 Tabs either way and gives it back when closed', async () => {
  const faelle = [
    { breite: 1400, seite: 'allgemein' },
    { breite: 1400, seite: 'kategorien' },
    { breite: 390, seite: 'personen' },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { breite: f.breite }, async (page) => {
      const name = `${f.seite} at ${f.breite} px`;
      const knopf = f.breite > 720 ? '#btnEinst' : '#bottombar [data-nav="mehr"]';
      await page.locator(knopf).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.overlay.einst');
      await page.click(`.enavitem[data-seite="${f.seite}"]`);
      for (const taste of ['Tab', 'Shift+Tab']) {
        const gesehen = new Set();
        for (let i = 0; i < 30; i++) {
          await page.keyboard.press(taste);
          const wo = await page.evaluate(() => {
            const a = document.activeElement;
            return { drin: !!a.closest('.overlay.einst .sheet'), was: a.outerHTML.slice(0, 60), wo: Array.from(document.querySelectorAll('*')).indexOf(a) };
          });
          assert.ok(wo.drin, `${name}: ${taste} ${i + 1} left the sheet for ${wo.was}`);
          gesehen.add(wo.wo);
        }
        assert.ok(gesehen.size >= 2, `${name}: ${taste} went round the sheet's elements`);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.overlay.einst', { state: 'detached' });
      assert.ok(await page.evaluate((k) => document.activeElement === document.querySelector(k), knopf), `${name}: focus back on the button`);
    });
  }
});

test('the section list holds only tabs', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.evaluate(() => einstellungen());
    const rollen = await page.$$eval('.overlay.einst [role="tablist"]', (ls) => ls.map((l) =>
      Array.from(l.querySelectorAll('button, h1, h2, h3, input, select, a')).map((el) => el.getAttribute('role'))));
    assert.equal(rollen.length, 1);
    assert.ok(rollen[0].length >= 8 && rollen[0].every((r) => r === 'tab'), rollen[0].join(' '));
  });
});

test('the section list is one Tab stop whose arrow keys, Home and End move from section to section', async () => {
  const faelle = [
    { breite: 1400, zeigt: true },
    { breite: 390, zeigt: false },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { breite: f.breite, hoehe: 800 }, async (page) => {
      await page.evaluate(() => einstellungen());
      if (f.breite > 720) await page.locator('.enavitem[aria-selected="true"]').focus();
      else await page.locator('.enavitem[data-seite="allgemein"]').focus();
      const wo = () => page.evaluate(() => {
        const a = document.activeElement;
        const reiter = Array.from(document.querySelectorAll('.overlay.einst [role="tab"]'));
        return {
          fokus: a.dataset.seite || a.localName,
          gewaehlt: document.querySelector('.enavitem[aria-selected="true"]').dataset.seite,
          stopps: reiter.filter((r) => r.tabIndex === 0).map((r) => r.dataset.seite),
          feld: document.querySelector('.eseite').getAttribute('aria-labelledby'),
          titel: document.querySelector('.etitel').textContent,
        };
      });
      const schritte = [
        ['ArrowDown', 'darstellung'],
        ['ArrowRight', 'icloud'],
        ['ArrowUp', 'darstellung'],
        ['ArrowLeft', 'allgemein'],
        ['ArrowUp', 'agenten'],
        ['ArrowDown', 'allgemein'],
        ['End', 'agenten'],
        ['Home', 'allgemein'],
        ['End', 'agenten'],
        ['ArrowUp', 'import'],
      ];
      for (const [taste, seite] of schritte) {
        await page.keyboard.press(taste);
        const w = await wo();
        const name = `${taste} to ${seite} at ${f.breite} px`;
        assert.equal(w.fokus, seite, name);
        assert.deepEqual(w.stopps, [seite], `${name}: only the focused tab is a Tab stop`);
        if (f.zeigt) {
          assert.equal(w.gewaehlt, seite, `${name}: beside the list the section shows at once`);
          assert.equal(w.feld, `eTab-${seite}`, `${name}: the panel is named by its tab`);
        } else {
          assert.equal(w.gewaehlt, 'allgemein', `${name}: on a phone the section opens only on Enter`);
          assert.equal(await zeigtSeite(page), false, name);
        }
      }
      const reiter = await page.$eval('.enavitem[data-seite="import"]', (r) => [r.getAttribute('aria-controls'), document.getElementById(r.getAttribute('aria-controls')).getAttribute('role')]);
      assert.deepEqual(reiter, ['eSeite', 'tabpanel']);
      if (f.zeigt) {
        // Tab leaves the list for the section, Shift+Tab comes back to the chosen tab.
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), null, 'Tab leaves the tab list');
        assert.ok(await page.evaluate(() => document.activeElement.closest('.eseite') !== null), 'Tab goes on into the section');
        await page.keyboard.press('Shift+Tab');
        assert.equal((await wo()).fokus, 'import', 'Shift+Tab comes back to the chosen tab');
      } else {
        await page.keyboard.press('Enter');
        assert.equal(await zeigtSeite(page), true);
        assert.equal(await titel(page), 'Import');
      }
    });
  }
});

test('Import by keyboard: Tab reaches a button that opens the file chooser, and the whole drop zone opens it by pointer', async () => {
  await mitSeite(browser, {}, async (page) => {
    // Listened for from the start: the browser intercepts choosers only once it is asked to.
    const waehler = [];
    page.on('filechooser', (w) => waehler.push(w));
    await page.evaluate(() => einstellungen('import'));
    await page.locator('.enavitem[aria-selected="true"]').focus();
    let gefunden = false;
    for (let i = 0; i < 8 && !gefunden; i++) {
      await page.keyboard.press('Tab');
      gefunden = await page.evaluate(() => document.activeElement.matches('#importAblage button'));
    }
    assert.ok(gefunden, 'Tab from the section list reaches the button');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Datei auswählen');
    const wege = [
      ['Enter', () => page.keyboard.press('Enter')],
      ['Space', () => page.keyboard.press('Space')],
      ['a click on the zone', () => page.click('#importAblage .ioder')],
      ['a click on the button', () => page.click('#importAblage button')],
    ];
    for (const [i, [weg, tun]] of wege.entries()) {
      await tun();
      await bis(() => waehler.length > i, `the chooser from ${weg}`);
      assert.equal(waehler.length, i + 1, `${weg}: one chooser`);
      assert.equal(waehler[i].isMultiple(), false, weg);
    }
    await waehler.at(-1).setFiles({ name: 'garten.csv', mimeType: 'text/csv', buffer: Buffer.from('Aufgabe;Fällig\nRasen mähen;\n') });
    await page.waitForSelector('#importVorschau .irow');
    assert.equal(await page.textContent('#importAblage button'), 'Andere Datei wählen');
  });
});

// A Tab as WebKitGTK delivers Shift+Tab: key "Unidentified", code "Tab". A key no handler took
// moves the focus as the browser does, to the stop before (or after) in the page; answers whether
// a handler took it.
function tabWieWebkit(page, zurueck) {
  return page.evaluate((shiftKey) => {
    const ev = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey, bubbles: true, cancelable: true, composed: true });
    if (!(document.activeElement || document.body).dispatchEvent(ev)) return true;
    const stopps = Array.from(document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'))
      .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && window.getComputedStyle(el).visibility !== 'hidden');
    const i = stopps.indexOf(document.activeElement);
    const n = stopps.length;
    stopps[((shiftKey ? i - 1 : i + 1) + n) % n].focus();
    return false;
  }, zurueck);
}

test('Tab and Shift+Tab as WebKitGTK names them stay in the sheet and in the date question; nothing behind takes the focus or Enter', async () => {
  const faelle = [
    {
      fall: 'the settings sheet', wurzel: '.overlay.einst .sheet',
      oeffnen: async (page) => {
        await page.locator('#btnEinst').focus();
        await page.keyboard.press('Enter');
      },
    },
    {
      fall: 'the date question of "Jetzt verwenden …"', wurzel: '.stichtagpop',
      oeffnen: async (page) => {
        await page.evaluate(() => einstellungen('vorlagen'));
        await page.locator('.overlay.einst .vorlage', { has: page.locator('.vkopf b', { hasText: /^Umzug$/ }) }).locator('.vkopf').click();
        await page.locator('.overlay.einst [data-vk="verwenden"]').focus();
        await page.keyboard.press('Enter');
      },
    },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { breite: 1400, fuellen: (s) => eintrag(s, { titel: 'Silikonfugen erneuern' }) }, async (page, server) => {
      const erledigt = anfragen(page, 'POST', '/erledigen');
      // The row behind has the focus, as a user's last step in the list leaves it.
      await page.locator('#liste .zeile [data-a="erledigen"]').focus();
      await f.oeffnen(page);
      await page.waitForFunction((w) => document.activeElement.closest(w), f.wurzel);
      const drin = () => page.evaluate((w) => !!document.activeElement.closest(w), f.wurzel);
      for (const zurueck of [true, false]) {
        let genommen = 0;
        for (let i = 0; i < 12; i++) {
          if (await tabWieWebkit(page, zurueck)) genommen++;
          assert.ok(await drin(), `${f.fall}: ${zurueck ? 'Shift+' : ''}Tab ${i + 1} stays inside`);
        }
        assert.ok(genommen >= 1, `${f.fall}: the trap took the key at its end`);
      }
      // The steps: Shift+Tab twice, Enter.
      await tabWieWebkit(page, true);
      await tabWieWebkit(page, true);
      assert.ok(await drin(), `${f.fall}: inside before Enter`);
      await page.keyboard.press('Enter');
      // A focus sent out by a script, and a key on the page behind it, come back to it.
      if (await page.locator(f.wurzel).count()) {
        await page.evaluate(() => document.querySelector('#liste .zeile [data-a="erledigen"]').focus());
        assert.ok(await drin(), `${f.fall}: a focus behind goes back inside`);
      }
      await page.waitForTimeout(300);
      assert.deepEqual(erledigt, [], `${f.fall}: nothing completed behind`);
      assert.equal((await server.api('GET', '/api/eintraege'))[0].status, 'offen', `${f.fall}: the row is open`);
    });
  }
});

test('a sheet opened while the focus stays behind it (phone): Enter there acts on nothing and goes into the sheet', async () => {
  await mitSeite(browser, { breite: 390 }, async (page) => {
    const mehr = page.locator('#bottombar [data-nav="mehr"]');
    await mehr.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.overlay.einst');
    // The button opens the sheet anew: a sheet drawn again would lose this mark.
    await page.$eval('.overlay.einst', (o) => { o.dataset.alt = '1'; });
    assert.ok(await mehr.evaluate((m) => m === document.activeElement), 'the focus stayed on the button behind the sheet');
    await page.keyboard.press('Enter');
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('.overlay.einst .sheet')), 'Enter put the focus into the sheet');
    assert.equal(await page.locator('.overlay.einst[data-alt]').count(), 1, 'the button behind did nothing');
  });
});

// What has the focus, named for the test: a preview row's box by its title, else by id or data-e.
const fokusName = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const zeile = a.closest('.irow');
  if (zeile) return `${a.classList.contains('icheck') ? 'box' : 'zeile'} ${zeile.querySelector('.ititel').textContent}`;
  return a.id || a.dataset.e || a.className || a.localName;
});

test('by keyboard alone: the switches keep the focus, and single rows of the import preview are left out', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await page.evaluate(() => einstellungen());
    // Enter and Space on each switch of "Allgemein" turn it and leave the focus on it.
    for (const id of ['eArchiv', 'eZufall']) {
      await page.locator(`#${id}`).focus();
      for (const taste of ['Enter', ' ']) {
        const vorher = await page.getAttribute(`#${id}`, 'aria-checked');
        await page.keyboard.press(taste);
        await bis(async () => (await page.getAttribute(`#${id}`, 'aria-checked')) !== vorher, `${id} turned by ${JSON.stringify(taste)}`, 15000);
        assert.equal(await fokusName(page), id, `${id}, ${JSON.stringify(taste)}: the focus stays on the switch`);
      }
    }
    await page.click('.enavitem[data-seite="import"]');
    await page.setInputFiles('.overlay.einst input[type="file"]', {
      name: 'liste.csv', mimeType: 'text/csv', buffer: Buffer.from('Aufgabe\nFenster putzen\nKeller räumen\nDachrinne\n'),
    });
    await page.locator('.irow').first().waitFor();
    await page.locator('.iwahl').focus();
    const reihe = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      reihe.push(await fokusName(page));
    }
    assert.deepEqual(reihe, ['keine', 'box Fenster putzen', 'box Keller räumen', 'box Dachrinne', 'importieren'], 'Tab goes through every row');
    // Space leaves "Keller räumen" out, Enter takes it in again, Space once more: the focus stays on the box.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    for (const [taste, an] of [[' ', 'false'], ['Enter', 'true'], [' ', 'false']]) {
      await page.keyboard.press(taste);
      assert.equal(await page.getAttribute('.irow:has-text("Keller räumen") .icheck', 'aria-checked'), an, `${JSON.stringify(taste)} on the box`);
      assert.equal(await fokusName(page), 'box Keller räumen', `${JSON.stringify(taste)}: the focus stays on the box`);
    }
    assert.equal(await page.textContent('[data-e="importieren"]'), '2 Einträge übernehmen');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await fokusName(page), 'importieren');
    await page.keyboard.press('Enter');
    await warteAufToast(page, 'übernommen');
    assert.deepEqual((await server.api('GET', '/api/eintraege')).map((e) => e.titel).sort(), ['Dachrinne', 'Fenster putzen']);
  });
});
