import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, zeilenTitel, warteAufToast, woechentlich, bis, uhrUndWecken, uhrVorstellen } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

const zeile = (page, titel) => page.locator('#liste .zeile', { has: page.locator('.ztitel', { hasText: new RegExp(`^${titel}$`) }) });
const langDatum = (page, iso) => page.evaluate((d) => datumLang(d), iso);

test('quick add sends the title with the filters, selects the new row and nudges the sync once', async () => {
  await mitSeite(browser, { vorher: uhrUndWecken }, async (page) => {
    const anfrage = page.waitForRequest((r) => r.url().endsWith('/api/eintraege') && r.method() === 'POST');
    await page.fill('#neu', '  Fenster putzen  ');
    await page.press('#neu', 'Enter');
    const body = JSON.parse((await anfrage).postData());
    assert.deepEqual(body, { titel: 'Fenster putzen', kategorie_id: null, person_id: null, prioritaet: 'normal' });
    assert.equal(await warteAufToast(page, 'angelegt'), '„Fenster putzen“ angelegtTermin setzen');
    await page.waitForSelector('#liste .zeile.sel');
    assert.deepEqual(await zeilenTitel(page), ['Fenster putzen']);
    assert.equal(await page.inputValue('#neu'), '');
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Fenster putzen');
    await uhrVorstellen(page, 5000);
    assert.equal(await page.evaluate(() => window.__wecken), 1, 'one nudge after the change, none for loading or device settings');
    await page.press('#neu', 'Enter');
    await page.waitForTimeout(300);
    assert.equal((await zeilenTitel(page)).length, 1, 'a blank title does nothing');
  });
});

test('quick add in the priority mode with a category creates a high entry there', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await page.click('#navKat [data-kat="2"]');
    await page.click('.kachel.wichtig');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Nach Priorität · Garten');
    await page.fill('#neu', 'Hecke schneiden');
    await page.press('#neu', 'Enter');
    await warteAufToast(page, 'angelegt');
    const [e] = await server.api('GET', '/api/eintraege');
    assert.equal(e.kategorie_id, 2);
    assert.equal(e.prioritaet, 'hoch');
  });
});

test('completing a one-time entry and taking it back', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Steuer', faellig: tag(-1) }) }, async (page, server) => {
    await zeile(page, 'Steuer').locator('[data-a="erledigen"]').click();
    assert.equal(await warteAufToast(page, 'erledigt'), '„Steuer“ erledigtRückgängig');
    await page.waitForSelector('#liste .leer-block');
    assert.equal((await server.api('GET', '/api/eintraege?ansicht=erledigt')).length, 1);
    await page.click('#toast button');
    await warteAufToast(page, 'Erledigung zurückgenommen');
    await zeile(page, 'Steuer').waitFor();
    const [e] = await server.api('GET', '/api/eintraege');
    assert.equal(e.faellig, tag(-1));
  });
});

test('completing a recurring entry names the next date; undo brings the old date back', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Rasen mähen', faellig: tag(0), intervall: woechentlich }) }, async (page, server) => {
    await zeile(page, 'Rasen mähen').locator('[data-a="erledigen"]').click();
    const text = await warteAufToast(page, 'Durchgeführt');
    assert.equal(text, `Durchgeführt · nächster Termin ${await langDatum(page, tag(7))}Rückgängig`);
    await page.waitForFunction(() => S.eintraege.length === 1 && S.eintraege[0].gruppe === 'demnaechst');
    await page.click('#toast button');
    await warteAufToast(page, 'zurückgenommen');
    assert.equal((await server.api('GET', '/api/eintraege'))[0].faellig, tag(0));
  });
});

test('the first completion of a category with a daily limit rests the others until tomorrow', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('PATCH', '/api/kategorien/1', { tageslimit: 1 });
      await eintrag(s, { titel: 'Staubsaugen', faellig: tag(0), kategorie_id: 1 });
      await eintrag(s, { titel: 'Bad putzen', faellig: tag(-1), kategorie_id: 1 });
    },
  }, async (page) => {
    await zeile(page, 'Bad putzen').locator('[data-a="erledigen"]').click();
    await warteAufToast(page, 'Tagesziel');
    assert.equal(await page.textContent('#toast span'), 'Tagesziel „Haus“ erreicht · die übrigen fälligen ruhen bis morgen');
    await page.click('#liste .gkopf[data-g="zurueckgestellt"]');
    const rest = zeile(page, 'Staubsaugen');
    await rest.waitFor();
    assert.equal(await rest.locator('.zmeta .m').first().textContent(), 'Tagesziel erreicht · morgen wieder');
    assert.equal(await rest.locator('.datum').textContent(), 'morgen✓');
  });
});

test('an entry with a measurement opens instead of completing', async () => {
  await mitSeite(browser, {
    fuellen: (s) => eintrag(s, { titel: 'Zählerstand', faellig: tag(0), messwert: { name: 'Strom', einheit: 'kWh' } }),
  }, async (page, server) => {
    await zeile(page, 'Zählerstand').locator('[data-a="erledigen"]').click();
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Zählerstand');
    assert.equal((await server.api('GET', '/api/eintraege'))[0].status, 'offen');
  });
});

test('"Später" hides a recurring entry and moves a one-time entry', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Filter', faellig: tag(0), intervall: woechentlich });
      await eintrag(s, { titel: 'Brief', faellig: tag(0) });
    },
  }, async (page, server) => {
    const morgen = tag(1);
    await zeile(page, 'Filter').hover();
    await zeile(page, 'Filter').locator('[data-a="verschieben"]').click();
    assert.equal(await page.textContent('.pop .popkopf'), 'Ausblenden bis – der Rhythmus bleibt');
    assert.equal(await page.locator('.pop [data-d=""]').count(), 0, 'no "show again" for a visible entry');
    const anfrage = page.waitForRequest((r) => r.url().endsWith('/zurueckstellen'));
    await page.click('.pop [data-d]:has-text("Morgen")');
    assert.deepEqual(JSON.parse((await anfrage).postData()), { bis: morgen });
    assert.equal(await warteAufToast(page, 'Ausgeblendet'), `Ausgeblendet bis ${await langDatum(page, morgen)}`);

    await zeile(page, 'Brief').hover();
    await zeile(page, 'Brief').locator('[data-a="verschieben"]').click();
    assert.equal(await page.textContent('.pop .popkopf'), 'Termin verlegen');
    const patch = page.waitForRequest((r) => r.method() === 'PATCH');
    await page.click('.pop [data-d]:has-text("In 3 Tagen")');
    assert.deepEqual(JSON.parse((await patch).postData()), { faellig: tag(3) });
    await warteAufToast(page, 'Verlegt auf');

    await page.click('#liste .gkopf[data-g="zurueckgestellt"]');
    await zeile(page, 'Filter').hover();
    await zeile(page, 'Filter').locator('[data-a="verschieben"]').click();
    // Every message shown from here on, so that a loaded machine that answers the click late
    // cannot let the message's time run out before it is looked at.
    await page.evaluate(() => {
      window.__meldungen = [];
      new MutationObserver(() => {
        const t = document.querySelector('#toast');
        if (t) window.__meldungen.push(t.textContent);
      }).observe(document.body, { childList: true });
    });
    await page.click('.pop [data-d=""]');
    await page.waitForFunction(() => window.__meldungen.includes('Wieder eingeblendet'));
    const filter = (await server.api('GET', '/api/eintraege')).find((e) => e.titel === 'Filter');
    assert.equal(filter.zurueckgestellt_bis, null);
  });
});

test('a "Später" popover at the bottom of the window lies above a message', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      const e = await eintrag(s, { titel: 'Filter', faellig: tag(0), intervall: woechentlich });
      await s.api('POST', `/api/eintraege/${e.id}/zurueckstellen`, { bis: tag(7) });
    },
  }, async (page) => {
    await page.click('#liste .gkopf[data-g="zurueckgestellt"]');
    const unten = await zeile(page, 'Filter').evaluate((z) => z.getBoundingClientRect().bottom);
    await page.setViewportSize({ width: 1400, height: Math.ceil(unten) + 16 });
    await page.evaluate(() => toast('Eine Meldung steht gerade unten'));
    await zeile(page, 'Filter').hover();
    await zeile(page, 'Filter').locator('[data-a="verschieben"]').click();
    const letzte = page.locator('.pop .popwahl').last();
    assert.equal(await letzte.textContent(), 'Wieder einblenden');
    const [k, t] = [await letzte.boundingBox(), await page.locator('#toast').boundingBox()];
    const x = [Math.max(k.x, t.x), Math.min(k.x + k.width, t.x + t.width)];
    const y = [Math.max(k.y, t.y), Math.min(k.y + k.height, t.y + t.height)];
    assert.ok(x[0] < x[1] && y[0] < y[1], 'the button and the message overlap, so the check below means something');
    const trifft = await page.evaluate(([px, py]) => document.elementFromPoint(px, py).closest('.pop') !== null,
      [(x[0] + x[1]) / 2, (y[0] + y[1]) / 2]);
    assert.ok(trifft, 'a click there reaches the popover');
  });
});

test('trash: restore, and delete for good only after a confirming second click', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      for (const t of ['Alt', 'Weg']) {
        const e = await eintrag(s, { titel: t });
        await s.api('DELETE', `/api/eintraege/${e.id}`);
      }
    },
  }, async (page, server) => {
    await page.click('#navAndere [data-ansicht="papierkorb"]');
    await page.waitForFunction(() => document.querySelectorAll('#liste .zeile').length === 2);
    assert.equal(await page.isVisible('#quickaddWrap'), false);
    const loeschen = zeile(page, 'Weg').locator('[data-a="endgueltig"]');
    await zeile(page, 'Weg').hover();
    await loeschen.click();
    assert.equal(await loeschen.textContent(), 'Wirklich löschen?');
    await page.waitForFunction(() => !document.querySelector('[data-frage]'), null, { timeout: 15000 });
    assert.equal(await loeschen.textContent(), 'Endgültig löschen', 'the question goes back after a while');
    await loeschen.click();
    await loeschen.click();
    await warteAufToast(page, 'Endgültig gelöscht');
    await page.waitForFunction(() => document.querySelectorAll('#liste .zeile').length === 1);
    await zeile(page, 'Alt').hover();
    await zeile(page, 'Alt').locator('[data-a="wiederherstellen"]').click();
    await warteAufToast(page, 'Wiederhergestellt');
    await page.waitForSelector('#liste .lt:text("Papierkorb ist leer")');
    assert.deepEqual((await server.api('GET', '/api/eintraege')).map((e) => e.titel), ['Alt']);
  });
});

test('the dice never picks the same entry twice in a row and finds nothing in collapsed groups', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await s.api('PUT', '/api/geraet', { 'kh-zufall': true });
      await eintrag(s, { titel: 'Eins', faellig: tag(2) });
      await eintrag(s, { titel: 'Zwei', faellig: tag(3) });
    },
  }, async (page) => {
    assert.equal(await page.isVisible('#wuerfel'), true);
    let zuletzt = null;
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('w');
      await page.waitForFunction((alt) => S.detail && S.detail.id !== alt, zuletzt);
      const id = await page.evaluate(() => S.detail.id);
      assert.notEqual(id, zuletzt);
      zuletzt = id;
    }
    await page.click('#liste .gkopf[data-g="demnaechst"]');
    await page.click('#wuerfel');
    assert.equal(await page.locator('#toast').filter({ hasText: 'nichts zu würfeln' }).textContent(), 'In dieser Ansicht gibt es nichts zu würfeln.');
  });
});

test('the key n leaves the done view for the open one and focuses quick add', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.click('#navAndere [data-ansicht="erledigt"]');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Erledigt');
    assert.equal(await page.isVisible('#neu'), false);
    await page.keyboard.press('n');
    await page.waitForFunction(() => document.querySelector('#titel').textContent === 'Alle Einträge');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'neu');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), '');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'suche');
  });
});

test('a completion the server refuses shows its text and undoes the animation', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Schon weg', faellig: tag(0) }) }, async (page, server) => {
    await server.api('DELETE', '/api/eintraege/1');
    await zeile(page, 'Schon weg').locator('[data-a="erledigen"]').click();
    const text = await page.locator('#toast[role="alert"]').textContent();
    assert.equal(text, 'Nur offene Einträge können erledigt werden.');
    await page.waitForFunction(() => !document.querySelector('#liste .zeile.erledigt-anim, #liste .zeile.weg'));
    assert.equal(await zeile(page, 'Schon weg').count(), 1);
  });
});

// Holds every non-GET request whose path ends in `pfad` until frei() is called, and counts them.
async function festhalten(page, pfad) {
  let frei;
  const offen = new Promise((f) => { frei = f; });
  const z = { n: 0, frei: () => frei() };
  await page.route((url) => url.pathname.endsWith(pfad), async (route) => {
    if (route.request().method() === 'GET') {
      await route.continue();
      return;
    }
    z.n++;
    await offen;
    await route.continue();
  });
  return z;
}

async function mitte(locator) {
  const r = await locator.boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

test('a second click or key on an action still being answered sends nothing', async () => {
  const monatlich = { anzahl: 1, einheit: 'monate', berechnung: 'fix_ab_faelligkeit' };
  const box = (page) => zeile(page, 'Filter').locator('[data-a="erledigen"]');
  const doppelt = async (page, knopf) => { const p = await mitte(knopf); await page.mouse.dblclick(p.x, p.y); };
  const zweimal = async (page, knopf) => {
    const p = await mitte(knopf);
    await page.mouse.click(p.x, p.y);
    await new Promise((f) => setTimeout(f, 150));
    await page.mouse.click(p.x, p.y);
  };
  const faelle = [
    { fall: 'double-click on the box', pfad: '/erledigen', knopf: box, tun: doppelt, toast: 'Durchgeführt' },
    { fall: 'two clicks 150 ms apart on the box', pfad: '/erledigen', knopf: box, tun: zweimal, toast: 'Durchgeführt' },
    {
      fall: 'Enter twice on the focused box', pfad: '/erledigen', knopf: box, toast: 'Durchgeführt',
      tun: async (page, knopf) => { await knopf.focus(); await page.keyboard.press('Enter'); await page.keyboard.press('Enter'); },
    },
    {
      fall: 'double-click on "Zurücknehmen" in the done view', pfad: '/zuruecknehmen', ansicht: 'erledigt', toast: 'zurückgenommen',
      vorher: (s) => s.api('POST', '/api/eintraege/1/erledigen', {}),
      knopf: (page) => zeile(page, 'Filter').locator('[data-a="zuruecknehmen"]'), tun: doppelt,
    },
    {
      fall: 'double-click on "Wiederherstellen" in the trash', pfad: '/wiederherstellen', ansicht: 'papierkorb', toast: 'Wiederhergestellt',
      vorher: (s) => s.api('DELETE', '/api/eintraege/1'),
      knopf: (page) => zeile(page, 'Filter').locator('[data-a="wiederherstellen"]'), tun: doppelt,
    },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      fuellen: async (s) => {
        await eintrag(s, { titel: 'Filter', faellig: tag(0), intervall: f.ansicht === 'erledigt' ? undefined : monatlich });
        if (f.vorher) await f.vorher(s);
      },
    }, async (page, server) => {
      if (f.ansicht) {
        await page.click(`#navAndere [data-ansicht="${f.ansicht}"]`);
        await zeile(page, 'Filter').waitFor();
      }
      const gehalten = await festhalten(page, f.pfad);
      const knopf = f.knopf(page);
      await zeile(page, 'Filter').hover();
      await f.tun(page, knopf);
      await bis(() => gehalten.n > 0, `the first request (${f.fall})`);
      gehalten.frei();
      await warteAufToast(page, f.toast);
      assert.equal(gehalten.n, 1, f.fall);
      if (f.pfad === '/erledigen') {
        const [e] = await server.api('GET', '/api/eintraege');
        const naechster = await page.evaluate((d) => isoVon(plusMonate(zuDatum(d), 1)), tag(0));
        assert.equal(e.faellig, naechster, `${f.fall}: one period on`);
      }
    });
  }
});

test('Enter pressed twice in quick add creates one entry; fast typing keeps titles apart; a refused title comes back', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    const gehalten = await festhalten(page, '/api/eintraege');
    await page.fill('#neu', 'Fenster putzen');
    await page.press('#neu', 'Enter');
    await page.press('#neu', 'Enter');
    await bis(() => gehalten.n > 0, 'the quick-add request');
    // Typed on at once, while the first title is still on its way.
    for (const t of ['Milch 0', 'Brot 0', 'Eier 0']) {
      await page.keyboard.type(t);
      await page.keyboard.press('Enter');
    }
    await bis(() => gehalten.n === 4, 'four quick-add requests');
    assert.equal(await page.inputValue('#neu'), '', 'each title left the field as it went out');
    gehalten.frei();
    await bis(async () => (await server.api('GET', '/api/eintraege')).length === 4, 'four entries');
    assert.deepEqual((await server.api('GET', '/api/eintraege')).map((e) => e.titel).sort(), ['Brot 0', 'Eier 0', 'Fenster putzen', 'Milch 0']);
    await page.unroute((url) => url.pathname.endsWith('/api/eintraege'));

    await page.route('**/api/eintraege', (r) => (r.request().method() === 'POST'
      ? r.fulfill({ status: 400, contentType: 'application/json', body: '{"fehler":"Titel zu lang."}' }) : r.continue()));
    await page.fill('#neu', 'Zu lang');
    await page.press('#neu', 'Enter');
    assert.equal(await warteAufToast(page, 'Titel zu lang'), 'Titel zu lang.');
    assert.equal(await page.inputValue('#neu'), 'Zu lang');
  });
});

// After an error, the message of what the user did next shows at once; the message of a change
// that was already on its way when the error came follows the error.
test('a message after an error: at once for a new action, after the error for one already on its way', async () => {
  const faelle = [
    { fall: 'completed after the error', spaeter: true },
    { fall: 'on its way when the error came', spaeter: false },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      fuellen: async (s) => {
        await eintrag(s, { titel: 'Schon weg', faellig: tag(0) });
        await eintrag(s, { titel: 'Fenster putzen', faellig: tag(0) });
      },
      vorher: (p) => p.clock.install(),
    }, async (page, server) => {
      await server.api('DELETE', '/api/eintraege/1');
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      const gehalten = await festhalten(page, '/api/eintraege/2/erledigen');
      if (!f.spaeter) await zeile(page, 'Fenster putzen').locator('[data-a="erledigen"]').click();
      await zeile(page, 'Schon weg').locator('[data-a="erledigen"]').click();
      await page.locator('#toast[role="alert"]').waitFor();
      if (f.spaeter) await zeile(page, 'Fenster putzen').locator('[data-a="erledigen"]').click();
      await bis(() => gehalten.n > 0, `the completion (${f.fall})`);
      gehalten.frei();
      await bis(async () => (await server.api('GET', '/api/eintraege/2')).status === 'erledigt', 'the completion is stored');
      await page.clock.runFor(800); // the row's animation
      await page.waitForFunction(() => !S.eintraege.some((e) => e.titel === 'Fenster putzen'));
      if (f.spaeter) {
        assert.equal(await warteAufToast(page, 'erledigt'), '„Fenster putzen“ erledigtRückgängig', f.fall);
        return;
      }
      assert.equal(await page.textContent('#toast'), 'Nur offene Einträge können erledigt werden.', f.fall);
      await page.clock.runFor(7000);
      assert.equal(await warteAufToast(page, 'erledigt'), '„Fenster putzen“ erledigtRückgängig', f.fall);
    });
  }
});

// A double-click whose first click closes what it clicked leaves its second click on the row that
// comes up underneath: that row must not open.
test('a double-click on a "Später" choice or a message\'s action does not open the row underneath', async () => {
  const faelle = [
    {
      fall: '"Später" → "Morgen"', pfad: '/zurueckstellen', toast: 'Ausgeblendet',
      zeigen: async (page) => {
        await zeile(page, 'Eintrag 00').hover();
        await zeile(page, 'Eintrag 00').locator('[data-a="verschieben"]').click();
        return page.locator('.pop [data-d]:has-text("Morgen")');
      },
    },
    {
      fall: '"Rückgängig" in the message', pfad: '/zuruecknehmen', toast: 'zurückgenommen',
      zeigen: async (page) => {
        await zeile(page, 'Eintrag 00').locator('[data-a="erledigen"]').click();
        await warteAufToast(page, 'Durchgeführt');
        return page.locator('#toast button');
      },
    },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      breite: 900,
      hoehe: 600,
      fuellen: async (s) => {
        for (let i = 0; i < 14; i++) await eintrag(s, { titel: `Eintrag ${String(i).padStart(2, '0')}`, faellig: tag(i % 3), intervall: woechentlich });
      },
    }, async (page) => {
      const knopf = await f.zeigen(page);
      const p = await mitte(knopf);
      const darunter = await page.evaluate(([x, y]) => {
        const weg = document.querySelector('.pop, #toast');
        weg.style.visibility = 'hidden';
        const z = document.elementFromPoint(x, y).closest('.zeile');
        weg.style.visibility = '';
        return z ? z.dataset.id : null;
      }, [p.x, p.y]);
      assert.ok(darunter, `${f.fall}: a row lies under the button, so the check below means something`);
      const gesendet = [];
      page.on('request', (r) => { if (r.method() !== 'GET') gesendet.push(new URL(r.url()).pathname); });
      await page.mouse.dblclick(p.x, p.y);
      await warteAufToast(page, f.toast);
      assert.equal(gesendet.filter((x) => x.endsWith(f.pfad)).length, 1, f.fall);
      assert.equal(await page.evaluate(() => S.detail), null, `${f.fall}: no entry opened`);
    });
  }
});

// Where the keyboard focus is, in words: a row, a row's button, a menu item, a group head or an id.
const fokus = (page) => page.evaluate(() => {
  const f = document.activeElement;
  if (!f || f === document.body) return 'BODY';
  const z = f.closest('.zeile');
  const titel = z && z.querySelector('.ztitel').textContent;
  if (f.matches('.zeile')) return `zeile:${titel}`;
  if (z && f.dataset.a) return `${f.dataset.a}:${titel}`;
  if (f.matches('[role="menuitem"]')) return `menuitem:${f.querySelector('span').textContent}`;
  if (f.matches('.gkopf')) return `gkopf:${f.dataset.g}`;
  if (f.dataset.detail) return 'schliessen';
  if (f.matches('input.datum')) return 'datum';
  if (f.dataset.nav) return `nav:${f.dataset.modus || f.dataset.ansicht || f.dataset.nav}`;
  return f.id ? `#${f.id}` : `${f.localName}.${f.className}`;
});

test('keyboard only: completing, undo, "Später", tiles, views, group heads, the entry and the settings keep the focus in place', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Alpha', faellig: tag(0) });
      await eintrag(s, { titel: 'Beta', faellig: tag(0) });
      await eintrag(s, { titel: 'Gamma', faellig: tag(2) });
    },
  }, async (page) => {
    const tasten = async (...k) => { for (const t of k) await page.keyboard.press(t); };
    const titel = (t) => page.waitForFunction((x) => document.querySelector('#titel').textContent === x, t);
    const offen = () => page.locator('.pop').count();
    const aufgeklappt = () => zeile(page, 'Beta').locator('[data-a="verschieben"]').getAttribute('aria-expanded');
    await zeile(page, 'Alpha').focus();
    // Each step: what is done, and where the focus is afterwards.
    const schritte = [
      ['Tab twice to the box', () => tasten('Tab', 'Tab'), 'erledigen:Alpha'],
      ['Space completes; the next row takes the focus', async () => {
        await tasten('Space');
        await bis(async () => !(await zeilenTitel(page)).includes('Alpha'), 'the completed row to go');
      }, 'zeile:Beta'],
      ['Ctrl+Z takes the completion back while its message stands', async () => {
        const knopf = page.locator('#toast button');
        assert.equal(await knopf.getAttribute('aria-keyshortcuts'), 'Control+Z');
        assert.equal(await page.$eval('#toast', (t) => getComputedStyle(t, '::after').content), '"Strg+Z"', 'the message names its key');
        await tasten('Control+z');
        await warteAufToast(page, 'Erledigung zurückgenommen');
        await bis(async () => (await zeilenTitel(page)).includes('Alpha'), 'the row to come back');
      }, 'zeile:Beta'],
      ['Tab to "Später", a menu button', async () => {
        await tasten('Tab');
        assert.equal(await zeile(page, 'Beta').locator('[data-a="verschieben"]').getAttribute('aria-haspopup'), 'menu');
        assert.equal(await aufgeklappt(), 'false');
      }, 'verschieben:Beta'],
      ['Enter opens the menu on its first item', async () => {
        await tasten('Enter');
        assert.equal(await aufgeklappt(), 'true');
        assert.equal(await page.locator('.pop [role="menu"] > [role="menuitem"]').count(), 4);
      }, 'menuitem:Morgen'],
      ['ArrowDown', () => tasten('ArrowDown'), 'menuitem:In 3 Tagen'],
      ['ArrowDown', () => tasten('ArrowDown'), 'menuitem:Nächste Woche'],
      ['Home', () => tasten('Home'), 'menuitem:Morgen'],
      ['ArrowUp goes round to the end, the date field (whose arrows are its own)', () => tasten('ArrowUp'), 'datum'],
      ['Escape closes the menu onto its button, and only the menu', async () => {
        await tasten('Escape');
        assert.equal(await offen(), 0);
        assert.equal(await aufgeklappt(), 'false');
      }, 'verschieben:Beta'],
      ['End in a menu opened again goes to the last choice, not into the date field', () => tasten('Enter', 'End'), 'menuitem:In einem Monat'],
      ['Home from there goes to the first choice', () => tasten('Home'), 'menuitem:Morgen'],
      ['ArrowDown from the last choice goes on to the date field', () => tasten('End', 'ArrowDown'), 'datum'],
      ['Escape from the date field', () => tasten('Escape'), 'verschieben:Beta'],
      ['Tab closes an open menu and goes on', async () => {
        await tasten('Enter', 'Tab');
        assert.equal(await offen(), 0);
      }, 'erledigen:Beta'],
      ['a choice from the menu keeps the focus on the moved row', async () => {
        await tasten('Shift+Tab', 'Enter', 'ArrowDown', 'Enter');
        await warteAufToast(page, 'Verlegt auf');
        await page.waitForFunction(() => !S.eintraege.some((e) => e.titel === 'Beta' && e.gruppe === 'heute'));
        await bis(async () => (await fokus(page)) !== 'BODY', 'the focus after the redraw');
      }, 'verschieben:Beta'],
      ['Enter on a tile', async () => {
        await page.locator('.kachel.faellig').focus();
        await tasten('Enter');
        await titel('Fällig');
      }, 'nav:faellig'],
      ['Enter on the tile again', async () => { await tasten('Enter'); await titel('Alle Einträge'); }, 'nav:faellig'],
      ['Enter on "Erledigt"', async () => {
        await page.locator('.navitem[data-ansicht="erledigt"]').focus();
        await tasten('Enter');
        await titel('Erledigt');
      }, 'nav:erledigt'],
      ['Enter on "Alle"', async () => {
        await page.locator('.navitem[data-nav="alle"]').focus();
        await tasten('Enter');
        await titel('Alle Einträge');
        await zeile(page, 'Gamma').waitFor();
      }, 'nav:alle'],
      ['Enter on a group head collapses it', async () => {
        await page.locator('#liste .gkopf[data-g="faellig"]').focus();
        await tasten('Enter');
        await page.waitForSelector('#liste .gruppe.zu[data-gruppe="faellig"]');
      }, 'gkopf:faellig'],
      ['Enter on a row opens the entry on its title', async () => {
        await zeile(page, 'Gamma').focus();
        await tasten('Enter');
        await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dTitel');
        assert.equal(await page.inputValue('#dTitel'), 'Gamma');
      }, '#dTitel'],
      ['Escape leaves the field for the close button', () => tasten('Escape'), 'schliessen'],
      ['Escape closes the entry onto its row', async () => {
        await tasten('Escape');
        await page.waitForFunction(() => S.detail === null);
      }, 'zeile:Gamma'],
      ['Enter on "Einstellungen" opens the sheet', async () => {
        await page.locator('#btnEinst').focus();
        await tasten('Enter');
        await page.waitForSelector('.overlay.einst');
      }, 'button.rund ezu'],
      ['Escape closes it onto its button', async () => {
        await tasten('Escape');
        await page.waitForSelector('.overlay.einst', { state: 'detached' });
      }, 'nav:einstellungen'],
    ];
    for (const [was, tun, erwartet] of schritte) {
      await tun();
      assert.equal(await fokus(page), erwartet, was);
    }
  });
});

test('a message keeps standing while it has the focus and hands the focus back after its action', async () => {
  await mitSeite(browser, { vorher: uhrUndWecken }, async (page) => {
    await uhrVorstellen(page, 0);
    await page.locator('#suche').focus();
    let genommen = 0;
    await page.exposeFunction('__genommen', () => { genommen++; });
    await page.evaluate(() => toast('Etwas geschah', 'Rückgängig', () => window.__genommen()));
    await page.locator('#toast button').focus();
    await page.clock.runFor(60000);
    assert.equal(await page.locator('#toast').count(), 1, 'still there after a minute with the focus on it');
    await page.keyboard.press('Enter');
    await bis(() => genommen === 1, 'the action');
    assert.equal(await page.locator('#toast').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'suche', 'the focus is back where it was');
    await page.evaluate(() => toast('Noch etwas', 'Rückgängig', () => {}));
    await page.clock.runFor(6000);
    assert.equal(await page.locator('#toast').count(), 0, 'without the focus it goes after its time');
  });
});

test('a click lands only where the user aimed: the row that slid under a resting pointer is not completed', async () => {
  // Page time from the first click on a one-off row's box to the second click at the same spot;
  // moved: the pointer moves a little onto the row that slid up before the second click. finger:
  // two taps on a touch screen instead, the second one `daneben` px beside the first (a finger
  // never lands twice on the same pixel).
  const faelle = [
    { fall: 'again at the same spot 800 ms later', ms: 800, bewegt: false, erledigt: ['Eins'] },
    { fall: 'again at the same spot 1,200 ms later', ms: 1200, bewegt: false, erledigt: ['Eins'] },
    { fall: 'after moving onto the row that slid up', ms: 800, bewegt: true, erledigt: ['Eins', 'Zwei'] },
    { fall: 'at the same spot after the row has stood there for a second', ms: 2000, bewegt: false, erledigt: ['Eins', 'Zwei'] },
    { fall: 'two taps at one spot 800 ms apart', finger: true, ms: 800, daneben: 0, erledigt: ['Eins'] },
    { fall: 'two taps at one spot 1,200 ms apart', finger: true, ms: 1200, daneben: 0, erledigt: ['Eins'] },
    { fall: 'two taps 4 px apart, 800 ms apart', finger: true, ms: 800, daneben: 4, erledigt: ['Eins'] },
    { fall: 'a tap on the row that slid up, 12 px beside the first', finger: true, ms: 800, daneben: 12, erledigt: ['Eins', 'Zwei'] },
    { fall: 'a tap at the same spot after the row has stood there for a second', finger: true, ms: 2000, daneben: 0, erledigt: ['Eins', 'Zwei'] },
  ];
  for (const f of faelle) {
    await mitSeite(browser, {
      finger: !!f.finger,
      fuellen: async (s) => {
        for (const titel of ['Eins', 'Zwei', 'Drei']) await eintrag(s, { titel, faellig: tag(0) });
      },
      vorher: async (p) => {
        await p.clock.install();
        await p.clock.pauseAt(new Date(Date.now() + 1000));
      },
    }, async (page, server) => {
      const p = await mitte(zeile(page, 'Eins').locator('[data-a="erledigen"]'));
      const liste = page.waitForResponse((r) => r.url().includes('/api/eintraege?'));
      if (f.finger) await page.touchscreen.tap(p.x, p.y);
      else await page.mouse.click(p.x, p.y);
      await liste;
      // The completion plays for 700 ms, then the list is drawn without the row.
      await page.clock.runFor(700);
      await zeile(page, 'Eins').waitFor({ state: 'detached' });
      const darunter = await page.evaluate(([x, y]) => {
        const z = document.elementFromPoint(x, y).closest('[data-a="erledigen"]');
        return z ? z.closest('.zeile').querySelector('.ztitel').textContent : null;
      }, [p.x, p.y]);
      assert.equal(darunter, 'Zwei', `${f.fall}: the next row's box lies under the pointer`);
      await page.clock.runFor(f.ms - 700);
      // The browser counts taps by the real time between them: taps this far apart are no double-tap.
      if (f.finger) {
        await new Promise((weiter) => setTimeout(weiter, f.ms));
        await page.touchscreen.tap(p.x - f.daneben, p.y);
      }
      else {
        if (f.bewegt) await page.mouse.move(p.x + 2, p.y + 1);
        await page.mouse.down();
        await page.mouse.up();
      }
      const spielt = await zeile(page, 'Zwei').evaluate((z) => z.classList.contains('erledigt-anim'));
      assert.equal(spielt, f.erledigt.includes('Zwei'), `${f.fall}: the completion of the row under the pointer plays`);
      await page.clock.runFor(1500);
      const erledigt = async () => (await server.api('GET', '/api/eintraege?ansicht=erledigt')).map((e) => e.titel).sort().join();
      await bis(async () => (await erledigt()) === f.erledigt.join(), `${f.fall}: ${f.erledigt.join()} done`, 15000);
      if (!spielt) {
        await page.clock.runFor(1500);
        assert.equal(await erledigt(), f.erledigt.join(), `${f.fall}: nothing else done`);
      }
    });
  }
});

test('Ctrl+Z outside a text field takes back only what a message offers; in the search it stays the field\'s own', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      for (const t of ['Rasen mähen', 'Fenster putzen', 'Keller']) await eintrag(s, { titel: t, faellig: tag(0) });
    },
  }, async (page) => {
    const gesendet = [];
    page.on('request', (r) => { if (r.url().includes('/api/eintraege')) gesendet.push(`${r.method()} ${r.url()}`); });
    const suche = page.locator('#suche');
    const alleDrei = () => bis(async () => (await zeilenTitel(page)).length === 3, 'all three rows');
    // "Rasen" typed into the search, cleared by the keyboard, the list back in full: the browser's
    // own undo would put the word back.
    const gesucht = async () => {
      await suche.focus();
      await page.keyboard.type('Rasen');
      await bis(async () => (await zeilenTitel(page)).length === 1, 'the search to find one row');
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Backspace');
      await alleDrei();
    };
    const faelle = [
      { fall: 'no message, the focus on the page', vorher: async () => { await gesucht(); await page.keyboard.press('Escape'); }, taste: 'Control+z' },
      { fall: 'no message, the focus on a row', vorher: async () => { await gesucht(); await zeile(page, 'Keller').focus(); }, taste: 'Control+z' },
      {
        fall: 'redo outside the field after an undo inside it',
        vorher: async () => {
          await suche.focus();
          await page.keyboard.type('Rasen');
          await bis(async () => (await zeilenTitel(page)).length === 1, 'the search to find one row');
          await page.keyboard.press('Control+z');
          assert.equal(await suche.inputValue(), '', 'Ctrl+Z inside the field is its own undo');
          await alleDrei();
          await page.keyboard.press('Escape');
        },
        taste: 'Control+Shift+z',
      },
      { fall: 'Ctrl+Y outside the field', vorher: async () => { await page.keyboard.press('Escape'); }, taste: 'Control+y' },
    ];
    for (const f of faelle) {
      await f.vorher();
      assert.ok(await page.evaluate(() => !document.activeElement.matches('input, textarea')), `${f.fall}: the focus is outside the fields`);
      const vorher = gesendet.length;
      await page.keyboard.press(f.taste);
      assert.equal(await suche.inputValue(), '', `${f.fall}: the search stays empty`);
      await page.waitForTimeout(600);
      assert.equal(await suche.inputValue(), '', `${f.fall}: the search stays empty`);
      assert.equal((await zeilenTitel(page)).length, 3, `${f.fall}: the list stays whole`);
      assert.deepEqual(gesendet.slice(vorher), [], `${f.fall}: no request`);
    }

    // Inside the search field Ctrl+Z is the field's own undo.
    await suche.focus();
    await page.keyboard.type('Rasen');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Control+z');
    assert.equal(await suche.inputValue(), 'Rasen', 'the field\'s own undo');
    await bis(async () => (await zeilenTitel(page)).length === 1, 'the search for the word that came back');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await alleDrei();

    // With a message that offers to take back, Ctrl+Z outside the field takes back, and only that.
    await zeile(page, 'Keller').locator('[data-a="erledigen"]').click();
    await warteAufToast(page, '„Keller“ erledigt');
    await page.evaluate(() => document.activeElement.blur());
    const vorher = gesendet.length;
    await page.keyboard.press('Control+z');
    await warteAufToast(page, 'Erledigung zurückgenommen');
    assert.ok(gesendet.slice(vorher).some((r) => r.startsWith('POST') && r.endsWith('/zuruecknehmen')), 'the take-back is sent');
    assert.equal(await suche.inputValue(), '', 'the search stays empty');
    await alleDrei();
  });
});

test('a row brought back by Ctrl+Z is completed by a click at the spot where the pointer rests', async () => {
  // Page time from the undo's redraw to the click at the spot of the first click, which the
  // row taken back fills again; the row that had slid there meanwhile stays open.
  for (const ms of [300, 800]) {
    await mitSeite(browser, {
      fuellen: async (s) => {
        for (const titel of ['Eins', 'Zwei', 'Drei']) await eintrag(s, { titel, faellig: tag(0) });
      },
      vorher: async (p) => {
        await p.clock.install();
        await p.clock.pauseAt(new Date(Date.now() + 1000));
      },
    }, async (page, server) => {
      const p = await mitte(zeile(page, 'Eins').locator('[data-a="erledigen"]'));
      const liste = page.waitForResponse((r) => r.url().includes('/api/eintraege?'));
      await page.mouse.click(p.x, p.y);
      await liste;
      await page.clock.runFor(700);
      await zeile(page, 'Eins').waitFor({ state: 'detached' });
      await page.keyboard.press('Control+z');
      await warteAufToast(page, 'Erledigung zurückgenommen');
      await zeile(page, 'Eins').waitFor();
      const darunter = await page.evaluate(([x, y]) => {
        const z = document.elementFromPoint(x, y).closest('[data-a="erledigen"]');
        return z ? z.closest('.zeile').querySelector('.ztitel').textContent : null;
      }, [p.x, p.y]);
      assert.equal(darunter, 'Eins', `${ms} ms: the row taken back lies under the pointer again`);
      await page.clock.runFor(ms);
      await page.mouse.down();
      await page.mouse.up();
      assert.ok(await zeile(page, 'Eins').evaluate((z) => z.classList.contains('erledigt-anim')), `${ms} ms: the completion plays`);
      await page.clock.runFor(1500);
      const erledigt = async () => (await server.api('GET', '/api/eintraege?ansicht=erledigt')).map((e) => e.titel).join();
      await bis(async () => (await erledigt()) === 'Eins', `${ms} ms: Eins done again`, 15000);
    });
  }
});
