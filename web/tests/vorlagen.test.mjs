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

// The template editor drawn into a sheet of its own, as the settings sheet will mount it.
async function editorZeigen(page) {
  await page.evaluate(() => {
    const koerper = document.createElement('div');
    koerper.id = 'vorlagenTest';
    koerper.style.cssText = 'position:fixed;inset:0;overflow:auto;background:var(--canvas);z-index:30;padding:20px';
    document.body.append(koerper);
    return zeichneVorlagen(koerper);
  });
  await page.waitForSelector('#vorlagenTest .vorlage');
}

const abschnitt = (page, name) => page.locator('#vorlagenTest .vorlage', { has: page.locator('.vkopf b', { hasText: new RegExp(`^${name}$`) }) });

test('a template with dated points on an entry without date asks for the reference date, then adds the sub-items', async () => {
  let id;
  await mitSeite(browser, { fuellen: async (s) => { ({ id } = await eintrag(s, { titel: 'Übersiedeln' })); } }, async (page, server) => {
    await oeffnen(page, 'Übersiedeln');
    await page.click('[data-d="aus-vorlage"]');
    assert.equal(await page.textContent('.vorlagenpop .popkopf'), 'Danach fragt Merivo nach dem Stichtag');
    assert.equal(await page.textContent('.vorlagenpop [data-v]:has-text("Umzug") .pd'), '11 Punkte');
    await page.click('.vorlagenpop [data-v]:has-text("Umzug")');
    const frage = page.locator('.stichtagpop');
    await frage.waitFor();
    assert.equal(await frage.locator('.szahl').textContent(), '11 Unterpunkte richten sich nach diesem Tag');
    assert.equal(await frage.locator('.sfeld > span:first-child').textContent(), 'Umzugstag am');
    assert.equal(await frage.locator('[data-s="ja"]').textContent(), 'Übernehmen');
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.stichtagpop input'));
    await frage.locator('[data-s="ja"]').click();
    assert.equal(await frage.count(), 1, 'confirming without a date keeps the question open');

    const termin = tag(60);
    const anfrage = page.waitForRequest((r) => r.url().endsWith(`/api/eintraege/${id}/vorlage`));
    await frage.locator('input.datum').fill(termin);
    await frage.locator('input.datum').press('Enter');
    const vorlagen = await server.api('GET', '/api/vorlagen');
    const umzug = vorlagen.find((v) => v.name === 'Umzug');
    assert.deepEqual(JSON.parse((await anfrage).postData()), { vorlage_id: umzug.id, termin });
    assert.equal(await warteAufToast(page, 'Unterpunkte'), '11 Unterpunkte aus „Umzug“ angelegt');
    await page.waitForFunction(() => document.querySelectorAll('.dunterpunkte .zeile').length === 11);
    assert.equal(await page.locator('.stichtagpop').count(), 0);
    await page.waitForFunction(() => S.eintraege.filter((e) => e.eltern_titel === 'Übersiedeln').length === 11);
    assert.match(await page.textContent('.dunterpunkte .zeile:has-text("Zählerstände ablesen")'), /am Tag selbst/);
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).faellig, termin);
  });
});

test('no question for a template without dated points, nor for a date typed but not yet saved', async () => {
  let id;
  let ohne;
  await mitSeite(browser, {
    fuellen: async (s) => {
      ({ id } = await eintrag(s, { titel: 'Fest' }));
      ohne = await s.api('POST', '/api/vorlagen', { name: 'Einkauf', punkte: [{ titel: 'Brot' }, { titel: 'Wein' }] });
    },
  }, async (page, server) => {
    await oeffnen(page, 'Fest');
    const bodies = [];
    page.on('request', (r) => { if (r.url().endsWith('/vorlage')) bodies.push(JSON.parse(r.postData())); });
    await page.click('[data-d="aus-vorlage"]');
    await page.click('.vorlagenpop [data-v]:has-text("Einkauf")');
    await warteAufToast(page, '2 Unterpunkte aus „Einkauf“ angelegt');
    assert.deepEqual(bodies, [{ vorlage_id: ohne.id, termin: null }]);
    assert.equal(await page.locator('.stichtagpop').count(), 0);
    await page.waitForFunction(() => document.querySelectorAll('.dunterpunkte .zeile').length === 2);

    const termin = tag(30);
    await page.evaluate((d) => { document.querySelector('#dFaellig').value = d; }, termin);
    await page.click('[data-d="aus-vorlage"]');
    assert.equal(await page.textContent('.vorlagenpop .popkopf'), `Unterpunkte relativ zu ${await page.evaluate((d) => datumLang(d), termin)}`);
    await page.click('.vorlagenpop [data-v]:has-text("Geburtstagsfeier")');
    await warteAufToast(page, '6 Unterpunkte aus „Geburtstagsfeier“');
    assert.equal(bodies[1].termin, termin);
    assert.equal(await page.locator('.stichtagpop').count(), 0);
    assert.equal((await server.api('GET', `/api/eintraege/${id}`)).unterpunkte.length, 8);
  });
});

test('cancelling the reference-date question changes nothing', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Reise' }) }, async (page) => {
    await oeffnen(page, 'Reise');
    let gesendet = 0;
    page.on('request', (r) => { if (r.url().endsWith('/vorlage')) gesendet++; });
    for (const abbrechen of [() => page.click('.stichtagpop [data-s="nein"]'), () => page.keyboard.press('Escape')]) {
      await page.click('[data-d="aus-vorlage"]');
      await page.click('.vorlagenpop [data-v]:has-text("Urlaubsreise")');
      await page.waitForSelector('.stichtagpop');
      assert.equal(await page.textContent('.stichtagpop .sfeld span'), 'Abreise am');
      await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.stichtagpop input'));
      await page.click('.stichtagpop .sname'); // closes the date picker, as a user would
      await page.focus('.stichtagpop input.datum');
      await abbrechen();
      await page.waitForFunction(() => !document.querySelector('.stichtagpop'));
    }
    await page.waitForTimeout(300);
    assert.equal(gesendet, 0);
    assert.equal(await page.locator('.dunterpunkte .zeile').count(), 0);
  });
});

test('"Als Vorlage sichern" saves the sub-items as a template', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      const e = await eintrag(s, { titel: 'Fahrradservice', faellig: tag(10) });
      await eintrag(s, { titel: 'Kette ölen', eltern_id: e.id, faellig: tag(3) });
    },
  }, async (page, server) => {
    await oeffnen(page, 'Fahrradservice');
    assert.equal(await page.getAttribute('[data-d="als-vorlage"]', 'title'), 'Die Unterpunkte mit ihrem Abstand zum Termin als neue Vorlage speichern');
    await page.evaluate(() => { S.vorlagen = []; });
    await page.click('[data-d="als-vorlage"]');
    assert.equal(await warteAufToast(page, 'gespeichert'), 'Vorlage „Fahrradservice“ gespeichertBearbeiten');
    assert.equal(await page.evaluate(() => S.vorlagen), null, 'the cached list is loaded again next time');
    const v = (await server.api('GET', '/api/vorlagen')).find((x) => x.name === 'Fahrradservice');
    assert.deepEqual(v.punkte, [{ titel: 'Kette ölen', abstand: { anzahl: -1, einheit: 'wochen' } }]);
  });
});

test('the editor maps "vorher", "danach", "am Tag selbst" and "ohne Termin" onto the offsets it sends', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await editorZeigen(page);
    await page.fill('#vorlagenTest [data-vneu]', '  Hochzeit ');
    await page.press('#vorlagenTest [data-vneu]', 'Enter');
    const v = abschnitt(page, 'Hochzeit');
    await v.locator('[data-vk="punkt-neu"]').waitFor();
    await v.locator('[data-vk="punkt-neu"]').click();
    const punkt = v.locator('.vpunkt').last();
    assert.equal(await page.evaluate(() => document.activeElement.dataset.pf), 'titel');
    assert.equal(await punkt.locator('[data-pf="wann"]').inputValue(), 'vorher', 'a new point starts one week before');

    const puts = [];
    page.on('request', (r) => { if (r.method() === 'PUT' && r.url().includes('/api/vorlagen/')) puts.push(JSON.parse(r.postData())); });
    await punkt.locator('[data-pf="titel"]').fill('Ringe kaufen');
    await punkt.locator('[data-pf="titel"]').press('Tab');
    await punkt.locator('[data-pf="anzahl"]').fill('6');
    await punkt.locator('[data-pf="anzahl"]').press('Tab');
    await punkt.locator('[data-pf="einheit"]').selectOption('monate');
    const faelle = [
      ['danach', { anzahl: 6, einheit: 'monate' }, true],
      ['tag', { anzahl: 0, einheit: 'monate' }, false],
      ['ohne', null, false],
      ['vorher', { anzahl: -1, einheit: 'tage' }, true],
    ];
    await bis(() => puts.length >= 3, 'the saves of title, count and unit');
    assert.deepEqual(puts.at(-1).punkte, [{ titel: 'Ringe kaufen', abstand: { anzahl: -6, einheit: 'monate' } }]);
    for (const [wann, abstand, zaehlt] of faelle) {
      const vorher = puts.length;
      const alteZeile = await v.locator('.vpunkt').last().elementHandle();
      await v.locator('.vpunkt').last().locator('[data-pf="wann"]').selectOption(wann);
      await bis(() => puts.length > vorher, `the save for "${wann}"`);
      assert.deepEqual(puts.at(-1).punkte, [{ titel: 'Ringe kaufen', abstand }], wann);
      // The page is redrawn with the answer: count and unit show only for "vorher" and "danach".
      await page.waitForFunction(([alt, w, z]) => {
        const zeile = document.querySelector('#vorlagenTest .vpunkt');
        return !alt.isConnected && zeile.querySelector('[data-pf="wann"]').value === w && zeile.querySelector('[data-pf="anzahl"]').hidden === !z;
      }, [alteZeile, wann, zaehlt]);
      assert.equal(await v.locator('.vpunkt [data-pf="einheit"]').isVisible(), zaehlt, wann);
    }
    assert.equal(await page.evaluate(() => abstandText({ anzahl: -6, einheit: 'monate' })), '6 Monate vorher');
    assert.equal(await page.evaluate(() => abstandText({ anzahl: 1, einheit: 'wochen' })), '1 Woche danach');

    // A point without title never reaches the server; the name change redraws without it.
    await v.locator('[data-vk="punkt-neu"]').click();
    await v.locator('[data-vf="stichtag"]').fill('Trauung');
    await v.locator('[data-vf="stichtag"]').press('Tab');
    await v.locator('[data-vf="name"]').fill('Hochzeit 2027');
    await v.locator('[data-vf="name"]').press('Tab');
    const neu = abschnitt(page, 'Hochzeit 2027');
    await neu.waitFor();
    assert.equal(await neu.locator('.vpunkt').count(), 1);
    assert.match(await neu.locator('.vkopf').textContent(), / · 1 Punkte · Stichtag = Trauung/);
    const gespeichert = (await server.api('GET', '/api/vorlagen')).find((x) => x.name === 'Hochzeit 2027');
    assert.equal(gespeichert.beschreibung, 'Trauung');
    assert.deepEqual(gespeichert.punkte, [{ titel: 'Ringe kaufen', abstand: { anzahl: -1, einheit: 'tage' } }]);
  });
});

test('a name that another template has is refused and the stored state comes back', async () => {
  await mitSeite(browser, {}, async (page) => {
    await editorZeigen(page);
    await abschnitt(page, 'Umzug').locator('.vkopf').click();
    const v = abschnitt(page, 'Umzug');
    await v.locator('[data-vf="name"]').fill('urlaubsreise');
    await v.locator('[data-vf="name"]').press('Tab');
    assert.equal(await warteAufToast(page, 'gibt es schon'), 'Eine Vorlage „urlaubsreise“ gibt es schon.');
    await page.waitForFunction(() => document.querySelector('#vorlagenTest [data-vf="name"]').value === 'Umzug');
    assert.match(await abschnitt(page, 'Umzug').locator('.vkopf').textContent(), /Stichtag = Umzugstag/);
  });
});

test('"Jetzt verwenden …" asks for the reference date and opens the new entry', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await editorZeigen(page);
    await abschnitt(page, 'Neues Auto').locator('.vkopf').click();
    const v = abschnitt(page, 'Neues Auto');
    assert.equal(await v.locator('.vzeile .vinfo').textContent(), 'legt „Neues Auto“ mit allen 6 Unterpunkten an');
    await v.locator('[data-vk="verwenden"]').click();
    await page.waitForSelector('.stichtagpop');
    assert.equal(await page.textContent('.stichtagpop .sfeld span'), 'Übergabe am');
    assert.equal(await page.textContent('.stichtagpop [data-s="ja"]'), 'Anlegen');
    await page.fill('.stichtagpop input.datum', tag(20));
    await page.click('.stichtagpop [data-s="ja"]');
    assert.equal(await warteAufToast(page, 'Titel einfach anpassen'), '„Neues Auto“ mit 6 Unterpunkten angelegt – Titel einfach anpassen');
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Neues Auto' && document.querySelectorAll('.dunterpunkte .zeile').length === 6);
    const e = (await server.api('GET', '/api/eintraege')).find((x) => x.titel === 'Neues Auto');
    assert.equal(e.faellig, tag(20));
    assert.equal(e.quelle, 'Vorlage Neues Auto');

    await v.locator('[data-vk="loeschen"]').click();
    assert.equal(await v.locator('[data-vk="loeschen"]').textContent(), 'Wirklich löschen?');
    await v.locator('[data-vk="loeschen"]').click();
    await page.waitForFunction(() => !document.querySelector('#vorlagenTest .vorlage.offen'));
    assert.equal((await server.api('GET', '/api/vorlagen')).some((x) => x.name === 'Neues Auto'), false);
  });
});

test('quick edits of a template reach the server in order, even when an earlier answer is slow', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await editorZeigen(page);
    await abschnitt(page, 'Umzug').locator('.vkopf').click();
    const v = abschnitt(page, 'Umzug');
    let ersteGehalten = false;
    await page.route('**/api/vorlagen/*', async (route) => {
      if (route.request().method() === 'PUT' && !ersteGehalten) {
        ersteGehalten = true;
        await new Promise((weiter) => setTimeout(weiter, 1500));
      }
      await route.continue();
    });
    let antworten = 0;
    page.on('response', (r) => { if (r.request().method() === 'PUT' && r.url().includes('/api/vorlagen/')) antworten++; });
    for (const text of ['Auszug', 'Schlüsselübergabe']) {
      await v.locator('[data-vf="stichtag"]').fill(text);
      await v.locator('[data-vf="stichtag"]').press('Tab');
    }
    await bis(() => antworten === 2, 'both saves answered');
    const umzug = (await server.api('GET', '/api/vorlagen')).find((x) => x.name === 'Umzug');
    assert.equal(umzug.beschreibung, 'Schlüsselübergabe');
    assert.equal(await page.evaluate(() => S.vorlagen.find((x) => x.name === 'Umzug').beschreibung), 'Schlüsselübergabe');
  });
});

test('keyboard only: the template menu walks by arrow keys, and its date question keeps the focus until it gives it back', async () => {
  await mitSeite(browser, { fuellen: async (s) => { await eintrag(s, { titel: 'Übersiedeln' }); } }, async (page) => {
    await oeffnen(page, 'Übersiedeln');
    const knopf = page.locator('[data-d="aus-vorlage"]');
    const fokus = () => page.evaluate(() => {
      const a = document.activeElement;
      return a.matches('[role="menuitem"]') ? `item:${a.textContent}` : a.dataset.d || a.dataset.s || a.localName;
    });
    assert.equal(await knopf.getAttribute('aria-haspopup'), 'menu');
    await knopf.focus();
    await page.keyboard.press('Enter');
    await page.locator('.vorlagenpop').waitFor();
    assert.equal(await knopf.getAttribute('aria-expanded'), 'true');
    const erster = await fokus();
    await page.keyboard.press('End');
    assert.equal(await fokus(), 'item:Vorlagen bearbeiten …');
    await page.keyboard.press('ArrowDown');
    assert.equal(await fokus(), erster, 'ArrowDown goes round to the first item');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.vorlagenpop').count(), 0);
    assert.equal(await fokus(), 'aus-vorlage', 'Escape gives the focus back to the button');
    assert.equal(await knopf.getAttribute('aria-expanded'), 'false');
    assert.ok(await page.evaluate(() => S.detail !== null), 'the entry stays open');

    await page.keyboard.press('Enter');
    await page.locator('.vorlagenpop [data-v]:has-text("Umzug")').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.stichtagpop input'));
    const gesehen = new Set();
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      const wo = await page.evaluate(() => (document.activeElement.closest('.stichtagpop') ? document.activeElement.outerHTML : null));
      assert.ok(wo, `Tab ${i + 1} stays in the question`);
      gesehen.add(wo);
    }
    assert.equal(gesehen.size, 3, 'the date field and both buttons, round and round');
    await page.locator('.stichtagpop [data-s="nein"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('.stichtagpop').waitFor({ state: 'detached' });
    assert.equal(await fokus(), 'aus-vorlage', 'cancelling gives the focus back to the button');
  });
});

test('the date question takes the date typed into it: Enter sends that date, a second Enter adds nothing', async () => {
  const jahr = Number(tag(0).slice(0, 4)) + 2;
  const stichtag = `${jahr}-03-03`;
  const faelle = [
    {
      fall: '"Jetzt verwenden …" in the settings',
      pfad: /\/api\/vorlagen\/\d+\/verwenden$/,
      fragen: async (page) => {
        await page.evaluate(() => einstellungen('vorlagen'));
        await page.locator('.overlay.einst .vorlage', { has: page.locator('.vkopf b', { hasText: /^Umzug$/ }) }).locator('.vkopf').click();
        await page.locator('.overlay.einst [data-vk="verwenden"]').focus();
        await page.keyboard.press('Enter');
      },
      angelegt: async (server) => (await server.api('GET', '/api/eintraege')).find((e) => e.titel === 'Umzug'),
    },
    {
      fall: 'a template from the entry\'s menu',
      pfad: /\/api\/eintraege\/\d+\/vorlage$/,
      fragen: async (page) => {
        await oeffnen(page, 'Übersiedeln');
        await page.locator('[data-d="aus-vorlage"]').focus();
        await page.keyboard.press('Enter');
        await page.locator('.vorlagenpop [data-v]:has-text("Umzug")').focus();
        await page.keyboard.press('Enter');
      },
      angelegt: async (server) => (await server.api('GET', '/api/eintraege')).find((e) => e.titel === 'Übersiedeln'),
    },
  ];
  for (const f of faelle) {
    await mitSeite(browser, { fuellen: async (s) => { await eintrag(s, { titel: 'Übersiedeln' }); } }, async (page, server) => {
      const gesendet = [];
      page.on('request', (r) => { if (r.method() === 'POST' && f.pfad.test(r.url())) gesendet.push(JSON.parse(r.postData())); });
      await f.fragen(page);
      await page.waitForFunction(() => document.activeElement && document.activeElement.matches('.stichtagpop input.datum'));
      await page.keyboard.type(`0303${jahr}`);
      assert.equal(await page.inputValue('.stichtagpop input.datum'), `0303${jahr}`, `${f.fall}: the typed digits stand in the field`);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await bis(() => gesendet.length >= 1, `${f.fall}: the request`);
      await bis(async () => (await f.angelegt(server)) && (await f.angelegt(server)).unterpunkte_offen > 0, `${f.fall}: the sub-items`);
      await page.waitForTimeout(300);
      assert.equal(gesendet.length, 1, `${f.fall}: sent once`);
      assert.equal(gesendet[0].termin, stichtag, f.fall);
      const e = await f.angelegt(server);
      if (f.fall.startsWith('"Jetzt')) assert.equal(e.faellig, stichtag, `${f.fall}: the entry's date`);
      const unter = (await server.api('GET', `/api/eintraege/${e.id}`)).unterpunkte;
      assert.ok(unter.some((u) => u.faellig) && unter.every((u) => !u.faellig || u.faellig > tag(30)), `${f.fall}: sub-items dated from the typed day`);
    });
  }
});
