import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserStarten, mitSeite, eintrag, serverStarten, seiteOeffnen, warteAufToast, zeilenTitel } from './hilfe.mjs';

let browser;
before(async () => { browser = await browserStarten(); });
after(async () => { await browser.close(); });

async function warteBis(fn, text, versuche = 300) {
  for (let i = 0; i < versuche; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${text}`);
}

// A Todoist export saved by a Windows program: Windows-1252 bytes, a section, nesting by INDENT,
// a past one-time date, a child of that row, a child of a kept row and a title that exists already.
const TODOIST = [
  'TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,DATE_LANG,TIMEZONE',
  'section,Garten,,,,,,,,',
  'task,Zäune streichen,,4,1,,,5 Jan 2020,en,',
  'task,Messer schärfen,,4,2,,,,en,',
  'task,Rasenmäher warten,,1,1,,Jörg (123),every 2 weeks,en,',
  'task,Öl wechseln,,4,2,,,,en,',
  'task,Hecke schneiden,,4,1,,,,en,',
  '',
].join('\r\n');
const WINDOWS_1252 = Buffer.from(TODOIST, 'latin1');

function importAnfragen(page) {
  const liste = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/import')) liste.push(JSON.parse(r.postData())); });
  return liste;
}

const vorschauTitel = (page) => page.$$eval('.irow', (rs) => rs.map((r) =>
  `${r.querySelector('.icheck').getAttribute('aria-checked') === 'true' ? '+' : '-'}${r.classList.contains('kind') ? '  ' : ''}${r.querySelector('.ititel').textContent}`));

// Contrast ratio of an element's text against its own background (both opaque), by the WCAG formula.
const kontrast = (page, sel) => page.$eval(sel, (el) => {
  const s = getComputedStyle(el);
  const hell = (farbe) => {
    const [r, g, b] = farbe.match(/[\d.]+/g).slice(0, 3).map((x) => {
      const c = Number(x) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [hell(s.color), hell(s.backgroundColor)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
});

test('a Windows-1252 file chosen on the import page previews, keeps the right rows and imports them', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Hecke schneiden' }) }, async (page, server) => {
    const gesendet = importAnfragen(page);
    await page.evaluate(() => einstellungen('import'));
    await page.setInputFiles('.overlay.einst input[type="file"]', { name: 'garten.csv', mimeType: 'text/csv', buffer: WINDOWS_1252 });
    await page.locator('.irow').first().waitFor();
    assert.equal(await page.textContent('.ikopf > span'), 'garten.csv · 5 Einträge erkannt');
    assert.equal(await page.textContent('.iwahl'), 'Andere Datei wählen');
    assert.deepEqual(await vorschauTitel(page), ['-Zäune streichen', '+  Messer schärfen', '+Rasenmäher warten', '+  Öl wechseln', '-Hecke schneiden']);
    const metas = await page.$$eval('.irow', (rs) => rs.map((r) => (r.querySelector('.imeta') || {}).textContent || ''));
    assert.match(metas[0], /Jänner 2020.*einmalig, vorbei$/);
    assert.equal(await page.locator('.irow').first().locator('.ikoralle').count(), 1);
    assert.match(metas[2], /alle 2 Wochen.*Garten.*Jörg.*hoch/);
    assert.match(metas[4], /schon vorhanden$/);
    assert.equal(await page.textContent('[data-e="importieren"]'), '3 Einträge übernehmen');
    for (const thema of ['hell', 'dunkel']) {
      await page.evaluate((t) => themaSetzen(t), thema);
      const k = await kontrast(page, '[data-e="importieren"]');
      assert.ok(k >= 4.5, `strong button in the theme ${thema}: contrast ${k.toFixed(2)}`);
    }
    assert.equal(await page.textContent('.ikopf button'), 'Alle');
    await page.click('.ikopf button');
    assert.equal(await page.textContent('[data-e="importieren"]'), '5 Einträge übernehmen');
    await page.click('.ikopf button');
    assert.equal(await page.textContent('.ikopf button'), 'Alle');
    assert.equal(await page.getAttribute('[data-e="importieren"]', 'disabled'), '');
    assert.equal(await page.textContent('[data-e="importieren"]'), '0 Einträge übernehmen');
    for (const t of ['Messer schärfen', 'Rasenmäher warten', 'Öl wechseln']) await page.click(`.irow:has-text("${t}")`);
    assert.equal(await page.getAttribute('.irow:has-text("Messer") .icheck', 'aria-label'), 'Übernehmen: Messer schärfen');
    await page.click('[data-e="importieren"]');
    assert.equal(await warteAufToast(page, 'übernommen'), '3 Einträge übernommen · neu: Person „Jörg“');
    await page.waitForSelector('.overlay.einst', { state: 'detached' });
    assert.equal(gesendet.length, 1);
    assert.equal(gesendet[0].format, 'todoist');
    assert.deepEqual(gesendet[0].eintraege.map((z) => [z.titel, z.eltern]), [['Messer schärfen', null], ['Rasenmäher warten', null], ['Öl wechseln', 1]]);
    assert.equal('doppelt' in gesendet[0].eintraege[0], false);
    const alle = await server.api('GET', '/api/eintraege');
    const rasen = alle.find((e) => e.titel === 'Rasenmäher warten');
    assert.equal(alle.find((e) => e.titel === 'Öl wechseln').eltern_id, rasen.id);
    assert.equal(alle.find((e) => e.titel === 'Messer schärfen').eltern_id, null);
    assert.equal(await page.evaluate(() => S.imp), null);
    assert.ok((await zeilenTitel(page)).includes('Rasenmäher warten'));
  });
});

// Drops a file onto an element the way the browser does when a file is dragged from the desktop.
async function fallenLassen(page, sel, name, bytes) {
  return page.evaluate(({ sel, name, bytes }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], name, { type: 'text/csv' }));
    const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    document.querySelector(sel).dispatchEvent(ev);
    return ev.defaultPrevented;
  }, { sel, name, bytes: [...bytes] });
}

test('the Windows-1252 file dropped on the list opens the import page and imports end to end', async () => {
  await mitSeite(browser, { fuellen: (s) => eintrag(s, { titel: 'Hecke schneiden' }) }, async (page) => {
    const gesendet = importAnfragen(page);
    assert.equal(await fallenLassen(page, '#liste', 'garten.csv', WINDOWS_1252), true, 'the window does not navigate');
    await page.locator('.overlay.einst .irow').first().waitFor();
    assert.equal(await page.textContent('.etitel'), 'Import');
    assert.deepEqual(await vorschauTitel(page), ['-Zäune streichen', '+  Messer schärfen', '+Rasenmäher warten', '+  Öl wechseln', '-Hecke schneiden']);
    await page.click('[data-e="importieren"]');
    assert.equal(await warteAufToast(page, 'übernommen'), '3 Einträge übernommen · neu: Person „Jörg“');
    assert.deepEqual(gesendet[0].eintraege.map((z) => [z.titel, z.eltern]), [['Messer schärfen', null], ['Rasenmäher warten', null], ['Öl wechseln', 1]]);
    await page.waitForFunction(() => S.eintraege.some((e) => e.titel === 'Rasenmäher warten'));
  });
});

test('a hostile file dropped on the list stays text in the preview; Escape drops the preview', async () => {
  await mitSeite(browser, {}, async (page) => {
    const text = 'Aufgabe;Fällig;Kategorie\r\n<b>Böse</b>;;<i>Neu</i>\r\n';
    await fallenLassen(page, '#liste', 'a<b>.csv', Buffer.from(text, 'utf8'));
    await page.locator('.overlay.einst .irow').waitFor();
    assert.equal(await page.textContent('.etitel'), 'Import');
    assert.equal(await page.textContent('.ikopf b'), 'a<b>.csv');
    assert.equal(await page.textContent('.ititel'), '<b>Böse</b>');
    assert.equal(await page.locator('.izeilen b, .izeilen i').count(), 0);
    assert.deepEqual(await page.$$eval('.ichip', (cs) => cs.map((c) => c.textContent.split(' → ')[0])), ['Aufgabe', 'Fällig', 'Kategorie']);
    assert.equal(await page.textContent('[data-e="importieren"]'), '1 Eintrag übernehmen');
    assert.equal(page.url().endsWith('/'), true, 'the window stayed on the page');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.overlay.einst', { state: 'detached' });
    assert.equal(await page.evaluate(() => S.imp), null);
    await page.evaluate(() => einstellungen('import'));
    assert.equal(await page.locator('.irow').count(), 0, 'opening again starts empty');
    assert.equal(await page.textContent('.iwahl'), 'Datei auswählen');
  });
});

test('a refused import keeps the preview for another try', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.evaluate(() => einstellungen('import'));
    await page.setInputFiles('.overlay.einst input[type="file"]', { name: 'x.csv', mimeType: 'text/csv', buffer: Buffer.from('Aufgabe\nEins\n') });
    await page.locator('.irow').waitFor();
    await page.route('**/api/import', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"fehler":"Keine Einträge ausgewählt."}' }));
    await page.click('[data-e="importieren"]');
    await warteAufToast(page, 'Keine Einträge ausgewählt.');
    assert.equal(await page.textContent('[data-e="importieren"]'), '1 Eintrag übernehmen');
    assert.equal(await page.isEnabled('[data-e="importieren"]'), true);
    assert.equal(await page.locator('.irow').count(), 1);
  });
});

// UTF-16 bytes with a byte-order mark, as a spreadsheet's "Unicode text" export writes them.
function utf16(text, kleinZuerst) {
  const le = Buffer.from(text, 'utf16le');
  if (!kleinZuerst) le.swap16();
  return Buffer.concat([Buffer.from(kleinZuerst ? [0xff, 0xfe] : [0xfe, 0xff]), le]);
}

test('files users really pick: UTF-16 and a trailing NUL preview their rows; a spreadsheet and a PDF name themselves', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.evaluate(() => einstellungen('import'));
    const waehlen = async (name, buffer) => {
      await page.setInputFiles('.overlay.einst input[type="file"]', { name, mimeType: 'application/octet-stream', buffer });
      await page.locator('.ikopf b', { hasText: name }).waitFor();
    };
    const tsv = 'Aufgabe\tFällig\r\nÖlwechsel\t01.10.2027\r\nFenster putzen\t\r\n';
    for (const [name, buffer] of [['unicode_le.txt', utf16(tsv, true)], ['unicode_be.txt', utf16(tsv, false)],
      ['mit_null.csv', Buffer.concat([Buffer.from(tsv.replaceAll('\t', ';'), 'latin1'), Buffer.from([0x1a, 0])])]]) {
      await waehlen(name, buffer);
      assert.deepEqual(await vorschauTitel(page), ['+Ölwechsel', '+Fenster putzen'], name);
      assert.equal(await page.locator('.ihinweis').count(), 0, name);
    }
    const zip = Buffer.concat([Buffer.from([0x50, 0x4b, 3, 4, 0x14, 0, 6, 0, 8, 0, 0, 0, 0x21, 0, 0xd2, 0x9b]), Buffer.from('[Content_Types].xml\0xl/workbook.xml')]);
    for (const [name, buffer, hinweis] of [
      ['Wartung.xlsx', zip, 'Die Datei ist eine Tabelle (xlsx). Bitte in der Tabellenkalkulation als CSV speichern und diese Datei importieren.'],
      ['liste.pdf', Buffer.from('%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n'), 'Die Datei ist ein PDF-Dokument. Bitte die Liste im Programm, aus dem sie stammt, als CSV speichern und diese Datei importieren.'],
    ]) {
      await waehlen(name, buffer);
      assert.equal(await page.textContent('.ikopf > span'), `${name} · 0 Einträge erkannt`);
      assert.deepEqual(await page.$$eval('.ihinweis', (hs) => hs.map((h) => h.textContent)), [hinweis]);
      assert.equal(await page.isEnabled('[data-e="importieren"]'), false, name);
    }
  });
});

test('a file over the limit is named at once with the limit, without being sent', async () => {
  await mitSeite(browser, {}, async (page) => {
    const vorschauen = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/import/vorschau')) vorschauen.push(r); });
    await page.evaluate(() => einstellungen('import'));
    const seit = Date.now();
    // Dropped the way the desktop drops a file; the bytes are made in the page, 1 byte over 20 MiB.
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(20 * 1024 * 1024 + 1)], 'export.csv', { type: 'text/csv' }));
      document.querySelector('#importAblage').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    assert.equal(await warteAufToast(page, 'zu groß'), 'Die Datei ist zu groß. Importiert werden Dateien bis 20 MB.');
    assert.ok(Date.now() - seit < 5000, `named after ${Date.now() - seit} ms`);
    assert.equal(vorschauen.length, 0);
    // A file under the limit whose text grows past it is refused by the server with the same words.
    await page.route('**/api/import/vorschau', (r) => r.fulfill({ status: 413, contentType: 'text/plain; charset=utf-8', body: 'Failed to buffer the request body: length limit exceeded' }));
    await page.evaluate(() => document.querySelector('#toast').remove());
    await page.setInputFiles('.overlay.einst input[type="file"]', { name: 'knapp.csv', mimeType: 'text/csv', buffer: Buffer.from('Aufgabe\nEins\n') });
    assert.equal(await warteAufToast(page, 'zu groß'), 'Die Datei ist zu groß. Importiert werden Dateien bis 20 MB.');
  });
});

const STANDARD = '/opt/Merivo.app/Contents/MacOS/merivo';

test('agent page: off shows no configuration and no key; on shows them exactly; a new key replaces the old', async () => {
  await mitSeite(browser, {}, async (page, server) => {
    await page.evaluate(() => einstellungen('agenten'));
    await page.locator('#agentSeite').waitFor();
    assert.equal(await page.textContent('#agentSeite .estatus'), 'Aus');
    assert.equal(await page.locator('pre.code').count(), 0);
    assert.deepEqual(await page.$$eval('.ekachelbox b', (bs) => bs.map((b) => b.textContent)), ['Fragen', 'Anlegen und planen', 'Erledigen']);
    await page.click('#eAgent');
    await page.locator('#agentJson').waitFor();
    assert.equal(await page.textContent('#agentSeite .estatus'), 'An – auch wenn Merivo geschlossen ist');
    assert.equal(await page.textContent('#agentJson'),
      `{\n  "mcpServers": {\n    "merivo": {\n      "command": "${STANDARD}",\n      "args": [\n        "--mcp"\n      ]\n    }\n  }\n}`);
    assert.equal(await page.textContent('#agentBefehl'), `claude mcp add merivo -- "${STANDARD}" --mcp`);
    const zustand = await server.api('GET', '/api/agent');
    assert.equal(zustand.ein, true);
    assert.equal(await page.isVisible('#agentSchluessel'), false, 'the expert section starts closed');
    await page.click('.efach summary');
    assert.equal(await page.textContent('#agentSchluessel'), zustand.schluessel);
    assert.equal(await page.textContent('#agentUrl'), zustand.url);
    await page.click('[data-e="agentneu"]');
    await warteAufToast(page, 'Neuer Schlüssel erzeugt');
    const neu = await server.api('GET', '/api/agent');
    assert.notEqual(neu.schluessel, zustand.schluessel);
    assert.equal(await page.textContent('#agentSchluessel'), neu.schluessel);
    assert.equal(await page.isVisible('#agentSchluessel'), true, 'the new key stays in sight');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('.ecode:has(#agentBefehl) [data-e="kopieren"]');
    assert.equal(await warteAufToast(page, 'Kopiert'), 'Kopiert');
    await page.click('#eAgent');
    await page.waitForFunction(() => !document.querySelector('pre.code'));
    assert.equal((await server.api('GET', '/api/agent')).ein, false);
    assert.equal(await page.evaluate((k) => document.body.innerHTML.includes(k), neu.schluessel), false);
  });
});

test('agent page: a program path with shell characters is escaped inside the quotes; a failed load shows only the error', async () => {
  const pfad = '/home/a"b/$HOME/`x`\\y/merivo';
  await mitSeite(browser, {}, async (page) => {
    await page.route('**/api/agent', (r) => r.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ ein: true, schluessel: 'k', url: 'http://127.0.0.1:1/mcp', befehl: pfad }),
    }));
    await page.evaluate(() => einstellungen('agenten'));
    await page.locator('#agentBefehl').waitFor();
    assert.equal(await page.textContent('#agentBefehl'), 'claude mcp add merivo -- "/home/a\\"b/\\$HOME/\\`x\\`\\\\y/merivo" --mcp');
    assert.equal(JSON.parse(await page.textContent('#agentJson')).mcpServers.merivo.command, pfad);
    // Without clipboard access the block is selected instead.
    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('nein')); });
    await page.click('.ecode:has(#agentJson) [data-e="kopieren"]');
    assert.equal(await warteAufToast(page, 'Markiert'), 'Markiert – mit Strg+C kopieren');
    assert.equal(await page.evaluate(() => String(window.getSelection())), await page.textContent('#agentJson'));
    await page.unroute('**/api/agent');
    await page.route('**/api/agent', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"fehler":"Datenbankfehler: weg"}' }));
    await page.click('.enavitem[data-seite="agenten"]');
    await page.locator('.efehler').waitFor();
    assert.equal(await page.textContent('.einhalt'), 'Datenbankfehler: weg');
  });
});

test('sync page against two processes on one folder: the own name changes, the other device is listed', async () => {
  const ordner = mkdtempSync(join(tmpdir(), 'merivo-abgleich-'));
  const env = { KH_SYNC: ordner, KH_SYNC_WARTEN_MS: '150', KH_SYNC_RUHE_MS: '10' };
  const a = await serverStarten({ env });
  const b = await serverStarten({ env });
  try {
    await b.api('PUT', '/api/abgleich', { name: 'Küchen-PC <b>' });
    await b.api('POST', '/api/eintraege', { titel: 'Von drüben' });
    await b.api('POST', '/api/abgleich/jetzt');
    const page = await seiteOeffnen(browser, a);
    try {
      await page.evaluate(() => einstellungen('abgleich'));
      assert.equal(await page.textContent('.etitel'), 'iCloud');
      await page.locator('#eGeraetName').waitFor();
      assert.equal(await page.getAttribute('#eGeraetName', 'placeholder'), 'z. B. iPad Küche');
      await page.fill('#eGeraetName', '  Arbeitszimmer ');
      await page.press('#eGeraetName', 'Enter');
      await warteAufToast(page, 'Gerätename gespeichert');
      await warteBis(async () => (await a.api('GET', '/api/abgleich')).name === 'Arbeitszimmer', 'name stored');
      // The other device shows up through the page's own poll, with its kind and a relative time.
      await b.api('POST', '/api/abgleich/jetzt');
      const andere = page.locator('.egeraet', { hasText: 'Küchen-PC <b>' });
      await andere.waitFor({ timeout: 60000 });
      // A folder named by KH_SYNC is the test location: its devices have the raw kind "test".
      assert.match(await andere.locator('.ezk').first().textContent(), /^test · Merivo .+$/);
      assert.match(await andere.locator('.ezctl').textContent(), /gerade eben|vor \d+ Min\./);
      assert.equal(await page.locator('.egeraet b').count(), 0);
      await page.locator('#abgleichStatus', { hasText: /^Aktiv · abgeglichen / }).waitFor({ timeout: 60000 });
      assert.equal(await page.$eval('.ehero .epunkt', (p) => p.classList.contains('gruen')), true);
      // Switching off hides the devices.
      await page.click('#eAbgleich');
      await page.locator('#abgleichStatus', { hasText: 'Aus – Einträge bleiben nur auf diesem Gerät' }).waitFor();
      assert.equal(await page.locator('#eGeraetName').count(), 0);
      assert.equal((await a.api('GET', '/api/abgleich')).ein, false);
      await page.context().close();
    } catch (e) {
      await page.context().close();
      throw e;
    }
  } finally {
    await a.beenden();
    await b.beenden();
    rmSync(ordner, { recursive: true, force: true });
  }
});

test('the device name field is not redrawn while it has the focus; a blank name is refused', async () => {
  await mitSeite(browser, {}, async (page) => {
    await page.evaluate(() => einstellungen('icloud'));
    await page.locator('#eGeraetName').waitFor();
    assert.equal(await page.textContent('#abgleichStatus'), 'Testbetrieb mit eigener Datenbank – kein Abgleich.');
    await page.fill('#eGeraetName', 'Kel');
    await page.evaluate(() => { S.abgleich = { ...S.abgleich, name: 'Anders' }; abgleichGezeigt(); });
    assert.equal(await page.inputValue('#eGeraetName'), 'Kel', 'typing is not overwritten by the poll');
    await page.fill('#eGeraetName', '   ');
    await page.press('#eGeraetName', 'Enter');
    assert.equal(await warteAufToast(page, 'Namen'), 'Bitte einen Namen für dieses Gerät eingeben.');
    await page.evaluate(() => abgleichGezeigt());
    assert.equal(await page.inputValue('#eGeraetName'), 'Anders', 'without focus the poll redraws');
  });
});

test('relative times and device kinds of the sync page', async () => {
  const vor = (ms) => new Date(Date.now() - ms).toISOString();
  // Made fresh for every request, so a slow start does not age the times.
  const zustand = () => ({
    ein: true, aktiv: true, letzter: vor(20000), name: 'Hier', eingelesen: 0,
    geraete: [
      { ich: true, name: 'Hier', art: 'linux' },
      { name: 'A', art: 'mac', zuletzt: null },
      { name: 'B', art: 'ipad', zuletzt: vor(59 * 60000) },
      { name: 'C', art: 'iphone', zuletzt: vor(90 * 60000) },
      { name: 'D', art: 'watch', zuletzt: vor(3 * 86400000) },
    ],
  });
  await mitSeite(browser, {
    vorher: (page) => page.route('**/api/abgleich', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify(zustand()) })),
  }, async (page) => {
    await page.evaluate(() => einstellungen('icloud'));
    await page.waitForSelector('.egeraet');
    assert.equal(await page.textContent('#abgleichStatus'), 'Aktiv · abgeglichen gerade eben');
    const zeilen = await page.$$eval('.egeraet', (els) => els.map((z) => [
      z.querySelector('.ezt').textContent, z.querySelector('.ezctl .ezk').textContent,
      z.querySelector('.eblau use').getAttribute('href'), z.querySelector('.eztext .ezk').textContent]));
    assert.deepEqual(zeilen.slice(0, 3), [
      ['A', 'noch nie', '#i-monitor', 'Mac'],
      ['B', 'vor 59 Min.', '#i-tablet', 'iPad'],
      ['C', 'vor 2 Std.', '#i-telefon', 'iPhone'],
    ]);
    assert.equal(zeilen[3][0], 'D');
    assert.match(zeilen[3][1], /^\w\w\., \d+\. \w+/);
    assert.deepEqual(zeilen[3].slice(2), ['#i-telefon', 'watch']);
  });
});

test('a repair notice is shown as information beside the sync state, which stays visible', async () => {
  const notiz = 'Abgleich mit Test: 1 Eintrag auf die oberste Ebene verschoben: „Neu auf B“ (sein Hauptvorgang liegt im Papierkorb).';
  const faelle = [
    { name: 'active with a notice', z: { fehler: null, mitteilungen: [notiz] }, status: 'Aktiv · abgeglichen gerade eben', punkt: 'gruen', zeigt: [notiz] },
    { name: 'two notices', z: { fehler: null, mitteilungen: [notiz, 'Abgleich mit Büro: 2 Einträge auf die oberste Ebene verschoben, zuerst „X“ (er läge tiefer als drei Ebenen).'] }, status: 'Aktiv · abgeglichen gerade eben', punkt: 'gruen', zeigt: 2 },
    { name: 'an error beside a notice', z: { fehler: 'Abgleich mit Büro: stand.json ist keine gewöhnliche Datei.', mitteilungen: [notiz] }, status: 'Fehler: Abgleich mit Büro: stand.json ist keine gewöhnliche Datei.', punkt: 'rot', zeigt: [notiz] },
    { name: 'no notice', z: { fehler: null, mitteilungen: [] }, status: 'Aktiv · abgeglichen gerade eben', punkt: 'gruen', zeigt: [] },
    { name: 'an older server without the member', z: { fehler: null }, status: 'Aktiv · abgeglichen gerade eben', punkt: 'gruen', zeigt: [] },
    { name: 'switched off', z: { ein: false, fehler: null, mitteilungen: [notiz] }, status: 'Aus – Einträge bleiben nur auf diesem Gerät', punkt: 'grau', zeigt: [] },
  ];
  let jetzt = faelle[0];
  const zustand = () => ({
    ein: true, aktiv: true, letzter: new Date().toISOString(), name: 'Hier', eingelesen: 0,
    geraete: [{ ich: true, name: 'Hier', art: 'linux' }, { name: 'Test', art: 'mac', zuletzt: new Date().toISOString() }],
    ...jetzt.z,
  });
  await mitSeite(browser, {
    vorher: (page) => page.route('**/api/abgleich', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify(zustand()) })),
  }, async (page) => {
    await page.evaluate(() => einstellungen('icloud'));
    for (const f of faelle) {
      jetzt = f;
      await page.evaluate(async () => { S.abgleich = await api('GET', '/api/abgleich'); abgleichGezeigt(); });
      assert.equal(await page.textContent('#abgleichStatus'), f.status, f.name);
      assert.equal(await page.$eval('.ehero .epunkt', (p, farbe) => p.classList.contains(farbe), f.punkt), true, f.name);
      const gezeigt = await page.$$eval('#abgleichMitteilungen .emitteilung', (els) => els.map((e) => e.textContent));
      if (typeof f.zeigt === 'number') assert.equal(gezeigt.length, f.zeigt, f.name);
      else assert.deepEqual(gezeigt, f.zeigt, f.name);
      if (gezeigt.length) {
        assert.equal(await page.getAttribute('#abgleichMitteilungen', 'role'), 'status', f.name);
        assert.equal(await page.$eval('#abgleichMitteilungen', (e) => e.closest('.ehero') === null && !e.textContent.includes('Fehler')), true, f.name);
      }
    }
  });
});

function updateRouten(page, zustaende) {
  const z = { pruefen: 0, install: 0, get: 0 };
  const basis = { moeglich: true, verfuegbar: null, notizen: null, geprueft: null, fehler: null, laeuft: false };
  const antwort = (w) => ({ contentType: 'application/json', body: JSON.stringify({ ...basis, ...w }) });
  page.route('**/api/update', (r) => { z.get++; r.fulfill(antwort(zustaende.get(z.get))); });
  page.route('**/api/update/pruefen', (r) => { z.pruefen++; r.fulfill(antwort(zustaende.pruefen(z.pruefen))); });
  page.route('**/api/update/installieren', (r) => { z.install++; r.fulfill(antwort(zustaende.install())); });
  return z;
}

test('update: a manual check without update says so; a found update is offered, installed and its failure shown', async () => {
  let stufe = 'aktuell';
  const zaehler = {};
  await mitSeite(browser, {
    vorher: async (page) => {
      await page.addInitScript(() => { window.__KH_VERSION = '1.4.0'; });
      Object.assign(zaehler, updateRouten(page, {
        get: (n) => (stufe === 'laeuft' && n < 100 ? { verfuegbar: '1.5.0', laeuft: zaehler.get < 3 } : {}),
        pruefen: () => (stufe === 'aktuell' ? { geprueft: '2026-01-01T10:00:00+01:00' } : { verfuegbar: '1.5.0', notizen: 'Schneller' }),
        install: () => ({ verfuegbar: '1.5.0', laeuft: true }),
      }));
    },
  }, async (page) => {
    await page.evaluate(() => einstellungen());
    await page.locator('#ueberMerivo .elogo').waitFor();
    assert.equal(await page.textContent('#ueberMerivo .ezt'), 'Merivo 1.4.0');
    assert.equal(await page.textContent('#updateStatus'), 'Sucht einmal am Tag nach Updates.');
    await page.click('[data-e="suchen"]');
    assert.equal(await warteAufToast(page, 'aktuell'), 'Merivo 1.4.0 ist aktuell');
    assert.equal(await page.textContent('#updateStatus'), 'Diese Version ist aktuell.');
    assert.equal(typeof (await page.evaluate(() => GERAET['kh-update-geprueft'])), 'number');
    stufe = 'neu';
    await page.click('[data-e="suchen"]');
    assert.equal(await warteAufToast(page, 'ist da'), 'Merivo 1.5.0 ist daInstallieren');
    assert.equal(await page.textContent('#updateStatus'), 'Merivo 1.5.0 ist verfügbar – Schneller');
    stufe = 'laeuft';
    await page.click('#ueberMerivo [data-e="installieren"]');
    await warteAufToast(page, 'Update wird geladen … Merivo startet danach neu.');
    assert.equal(await page.textContent('#updateStatus'), 'Update wird geladen und installiert …');
    assert.equal(await page.isDisabled('#ueberMerivo [data-e="installieren"]'), true);
    // The install poll runs every 2 s until the state says it is no longer running.
    await page.unroute('**/api/update');
    await page.route('**/api/update', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ moeglich: true, verfuegbar: '1.5.0', notizen: null, geprueft: null, fehler: 'Signatur ungültig.', laeuft: false }) }));
    assert.equal(await warteAufToast(page, 'Signatur'), 'Signatur ungültig.');
    assert.equal(await page.textContent('#updateStatus'), 'Merivo 1.5.0 ist verfügbar Signatur ungültig.', 'the reason stays after the toast');
    assert.equal(await page.isEnabled('#ueberMerivo [data-e="installieren"]'), true);
  });
});

test('update: the quiet check shows nothing, an error keeps the last check time; without updater no controls', async () => {
  await mitSeite(browser, {
    vorher: (page) => updateRouten(page, {
      get: () => ({ moeglich: false }),
      pruefen: (n) => (n === 1 ? { fehler: 'Keine Verbindung.' } : {}),
      install: () => ({}),
    }),
  }, async (page) => {
    await page.evaluate(() => updateSuchen());
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#toast').count(), 0);
    assert.equal(await page.evaluate(() => GERAET['kh-update-geprueft']), undefined, 'an error is no successful check');
    await page.evaluate(() => updateSuchen());
    await page.waitForFunction(() => typeof GERAET['kh-update-geprueft'] === 'number');
    assert.equal(await page.locator('#toast').count(), 0);
    await page.evaluate(() => { S.upd = { moeglich: false }; einstellungen(); });
    assert.equal(await page.locator('#ueberMerivo button').count(), 0);
    assert.equal(await page.textContent('#ueberMerivo .ezt'), 'Merivo Entwicklungsstand');
  });
});
