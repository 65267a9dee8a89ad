// Put into the real page for the date fields: the test names a field in the device setting
// "test-ziel" ("feld:id:n", polled here); the hook opens what holds that field, puts the focus
// into it with its text selected, and answers "test-bereit" = the same text once the keys may
// come. "test-lage" tells what the page shows now: the focused field and its text, whether that
// text is marked as refused, and the last message shown since the field was named.
// Fields: faellig, zu, erl (and "erledigen", which presses the pane's completion), rueckgabe,
// garantie, anders (the postpone menu's "Anderes Datum") and frage (the template date question).
(async () => {
  let kette = Promise.resolve();
  const senden = (werte) => {
    kette = kette.then(() => fetch('/api/geraet', {
      method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(werte),
    })).catch(() => {});
  };
  const schlafen = (ms) => new Promise((weiter) => setTimeout(weiter, ms));
  const warte = async (finden) => {
    for (;;) {
      const treffer = finden();
      if (treffer) return treffer;
      await schlafen(50);
    }
  };
  let lage = '';
  let meldung = '';  // the last message shown since the test named its field
  setInterval(() => {
    const a = document.activeElement;
    const feld = a && a.matches && a.matches('input') ? `${a.id || a.className}=${a.value}` : (a && a.localName) || 'nichts';
    const falsch = document.querySelector('input.datum[aria-invalid="true"]');
    const t = document.querySelector('#toast');
    if (t) meldung = t.textContent;
    const jetzt = `${feld}|${falsch ? `falsch=${falsch.value}` : 'gut'}|${meldung}`;
    if (jetzt === lage) return;
    lage = jetzt;
    senden({ 'test-lage': jetzt });
  }, 50);

  const zu = () => {
    schliessePop();
    const blatt = document.querySelector('.overlay [data-schliessen]');
    if (blatt) blatt.click();
    const t = document.querySelector('#toast');
    if (t) t.remove();
  };
  // The pane at rest: no change to it for a moment (a reload after the last step may come late
  // on a loaded machine, and would redraw the field the keys are meant for).
  const ruhe = (ms = 800) => new Promise((fertig) => {
    let uhr = null;
    const bis = Date.now() + 8000;
    const beobachter = new MutationObserver(() => nochmal());
    const ende = () => { beobachter.disconnect(); fertig(); };
    const nochmal = () => { clearTimeout(uhr); uhr = setTimeout(ende, Math.max(0, Math.min(ms, bis - Date.now()))); };
    beobachter.observe(document.body, { childList: true, subtree: true });
    nochmal();
  });
  const insFeld = async (wahl) => {
    await ruhe();
    const feld = await warte(() => document.querySelector(wahl));
    feld.focus();
    feld.select();
    await warte(() => document.activeElement === feld);
  };
  const imEintrag = async (id) => {
    if (!S.detail || S.detail.id !== id) await oeffne(id);
    await warte(() => S.detail && S.detail.id === id && document.querySelector('#dTitel'));
  };
  const vorbereiten = {
    faellig: async (id) => { await imEintrag(id); await insFeld('#dFaellig'); },
    zu: async (id) => {
      await imEintrag(id);
      if (!document.querySelector('#dZu')) document.querySelector('[data-hinzu="zu"]').click();
      await insFeld('#dZu');
    },
    erl: async (id) => {
      await imEintrag(id);
      if (document.querySelector('#dErlForm').hidden) document.querySelector('[data-d="datumnotiz"]').click();
      await insFeld('#dErlDatum');
    },
    // Ready again once the pane shows the completion (drawn anew), or a refusal left it as it was.
    erledigen: async () => {
      const form = document.querySelector('#dErlForm');
      document.querySelector('#detail [data-d="erledigen"]').click();
      const bis = Date.now() + 10000;
      await warte(() => document.querySelector('#dErlForm') !== form || Date.now() > bis);
    },
    rueckgabe: async (id) => { await imEintrag(id); await insFeld('#dRueckgabe'); },
    garantie: async (id) => { await imEintrag(id); await insFeld('#dGarantie'); },
    anders: async (id) => {
      schliesseDetail();
      await laden();
      const knopf = await warte(() => document.querySelector(`#liste .zeile[data-id="${id}"] [data-a="verschieben"]`));
      knopf.click();
      await insFeld('.pop input.datum');
    },
    frage: async () => {
      window.einstellungen('vorlagen');
      const kopf = await warte(() => [...document.querySelectorAll('.overlay.einst .vorlage .vkopf')].find((k) => k.textContent.startsWith('Umzug')));
      if (!document.querySelector('.overlay.einst [data-vk="verwenden"]')) kopf.click();
      (await warte(() => document.querySelector('.overlay.einst [data-vk="verwenden"]'))).click();
      await warte(() => document.activeElement && document.activeElement.matches('.stichtagpop input.datum'));
    },
  };

  await warte(() => document.querySelector('#liste .zeile'));
  let letztes = '';
  for (;;) {
    try {
      const ziel = (await (await fetch('/api/geraet')).json())['test-ziel'];
      if (ziel && ziel !== letztes) {
        letztes = ziel;
        const [feld, id] = ziel.split(':');
        if (feld !== 'erledigen') {
          zu();
          meldung = '';
        }
        await vorbereiten[feld](Number(id));
        senden({ 'test-bereit': ziel });
      }
    } catch (e) {
      senden({ 'test-fehler': String(e) });
    }
    await schlafen(100);
  }
})();
