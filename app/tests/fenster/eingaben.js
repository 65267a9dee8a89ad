// Put into the real page for the cases of eingaben_test.sh: tells the test through the device
// setting "test-lage" (a JSON text) what the page shows: where the focus stands, the search box
// and the rows, the title, the message, the pane's entry and its note field, the held text, and
// the centres of the controls a case clicks, in the page's coordinates; "zeiger" is where the page
// last saw the pointer, so the test can tell the page's coordinates from the screen's. SZENE
// (a case) sets the scene first; "test-bereit" says when the keys may come.
(async () => {
  // One report on its way at a time; what changed meanwhile goes next, only its newest state.
  let unterwegs = false;
  let naechste = null;
  const senden = async (werte) => {
    naechste = { ...naechste, ...werte };
    if (unterwegs) return;
    unterwegs = true;
    while (naechste) {
      const body = JSON.stringify(naechste);
      naechste = null;
      await fetch('/api/geraet', { method: 'PUT', headers: { 'content-type': 'application/json' }, body }).catch(() => {});
    }
    unterwegs = false;
  };
  const warte = async (finden) => {
    for (;;) {
      const treffer = finden();
      if (treffer) return treffer;
      await new Promise((weiter) => setTimeout(weiter, 50));
    }
  };
  let zeiger = null;
  window.addEventListener('pointermove', (ev) => { zeiger = [Math.round(ev.clientX), Math.round(ev.clientY)]; }, true);
  const mitte = (el) => {
    if (!el || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  };
  const fokus = () => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'nichts';
    const zeile = a.closest('.irow');
    if (zeile) return `box ${zeile.querySelector('.ititel').textContent}`;
    return a.id || (a.dataset && (a.dataset.e || a.dataset.d || a.dataset.detail)) || a.className || a.localName;
  };
  const lage = () => {
    const orte = {};
    for (const z of document.querySelectorAll('#liste .zeile')) {
      const t = z.querySelector('.ztitel').textContent;
      orte[`zeile ${t}`] = mitte(z.querySelector('.ztitel'));
      orte[`box ${t}`] = mitte(z.querySelector('[data-a="erledigen"]'));
    }
    for (const [name, wahl] of [['faellig', '.kachel.faellig'], ['alle', '#navKat [data-nav="alle"]'], ['stand', '#dStand'],
      ['wiederherstellen', '#detail [data-d="wiederherstellen"]'], ['verwerfen', '.dgehalten [data-d="verwerfen"]']])
      orte[name] = mitte(document.querySelector(wahl));
    const stand = document.querySelector('#dStand');
    const toast = document.querySelector('#toast span');
    const gehalten = document.querySelector('.dgehalten');
    return JSON.stringify({
      fokus: fokus(),
      suche: document.querySelector('#suche').value,
      zeilen: [...document.querySelectorAll('#liste .zeile .ztitel')].map((t) => t.textContent),
      titel: document.querySelector('#titel').textContent,
      toast: toast ? toast.textContent : '',
      eintrag: S.detail ? `${S.detail.titel}|${S.detail.status}` : '',
      stand: stand ? `${stand.disabled ? 'aus' : 'an'}|${stand.value}` : '',
      gehalten: gehalten ? gehalten.textContent : '',
      vorschau: [...document.querySelectorAll('.irow .icheck')].map((b) => b.getAttribute('aria-checked')).join(),
      zeiger,
      orte,
    });
  };
  let zuletzt = '';
  setInterval(() => {
    const jetzt = lage();
    if (jetzt === zuletzt) return;
    zuletzt = jetzt;
    senden({ 'test-lage': jetzt });
  }, 50);

  await warte(() => document.querySelector('#liste .zeile'));
  if ('SZENE' === 'vorschau') {
    window.einstellungen('import');
    const ablage = await warte(() => document.querySelector('#importAblage'));
    const daten = new DataTransfer();
    daten.items.add(new File(['Aufgabe\nFenster putzen\nKeller räumen\nDachrinne\n'], 'liste.csv', { type: 'text/csv' }));
    ablage.dispatchEvent(new DragEvent('drop', { dataTransfer: daten, bubbles: true, cancelable: true }));
    (await warte(() => document.querySelector('.overlay.einst .iwahl'))).focus();
    await warte(() => document.querySelector('.irow'));
  }
  senden({ 'test-bereit': 'SZENE-LAUF' });
})();
