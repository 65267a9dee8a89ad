import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserStarten, mitSeite, eintrag, tag, zeilenTitel } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

test('a slow answer of an older list load never replaces the newer list', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Apfel', faellig: tag(1) });
      await eintrag(s, { titel: 'Birne', faellig: tag(2) });
    },
  }, async (page) => {
    await page.route('**/api/eintraege?*', async (route) => {
      if (route.request().url().includes('suche=apfel') && route.request().url().includes('ansicht=offen&suche')) {
        await new Promise((r) => setTimeout(r, 1500));
      }
      await route.continue();
    });
    const langsam = (r) => r.url().includes('ansicht=offen&suche=apfel');
    const gesendet = page.waitForRequest(langsam);
    const beantwortet = page.waitForResponse(langsam);
    await page.fill('#suche', 'apfel');
    await gesendet;
    await page.fill('#suche', 'birne');
    await page.waitForFunction(() => S.suche === 'birne' && document.querySelectorAll('#liste .zeile').length === 1);
    await beantwortet;
    await page.waitForTimeout(500); // the page has had its turn with the late answer
    assert.deepEqual(await zeilenTitel(page), ['Birne']);
  });
});

test('links open only for web addresses, without opener or referrer', async () => {
  await mitSeite(browser, {
    fuellen: async (s) => {
      await eintrag(s, { titel: 'Gut', link: 'https://www.example.org/anleitung' });
      await eintrag(s, { titel: 'Böse', link: 'javascript:alert(1)' });
    },
  }, async (page) => {
    await page.click('#liste .zeile:has-text("Gut") .ztitel');
    const a = page.locator('#detail a');
    await a.waitFor();
    assert.equal(await a.getAttribute('rel'), 'noopener noreferrer');
    assert.equal(await a.getAttribute('href'), 'https://www.example.org/anleitung');
    assert.equal(await a.getAttribute('aria-label'), 'Link öffnen');
    await page.click('#liste .zeile:has-text("Böse") .ztitel');
    await page.waitForFunction(() => S.detail && S.detail.titel === 'Böse');
    assert.equal(await page.locator('#detail a').count(), 0);
  });
});

test('files dragged onto the window never make it navigate', async () => {
  await mitSeite(browser, {}, async (page) => {
    const verhindert = await page.evaluate(() => ['dragover', 'drop'].map((art) => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'liste.csv', { type: 'text/csv' }));
      const ev = new DragEvent(art, { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector('#liste').dispatchEvent(ev);
      return ev.defaultPrevented;
    }));
    assert.deepEqual(verhindert, [true, true]);
  });
});

test('rows read in from another device reload the list', async () => {
  await mitSeite(browser, {
    vorher: async (page) => {
      let stand = 0;
      await page.route('**/api/abgleich', (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ ein: true, eingelesen: stand++ }),
      }));
    },
  }, async (page, server) => {
    await page.waitForFunction(() => S.abgleich !== undefined);
    await eintrag(server, { titel: 'Vom anderen Gerät', faellig: tag(1) });
    await page.evaluate(() => abgleichPruefen());
    await page.waitForFunction(() => document.querySelectorAll('#liste .zeile').length === 1);
    assert.deepEqual(await zeilenTitel(page), ['Vom anderen Gerät']);
  });
});
