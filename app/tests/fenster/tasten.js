// Put into the real page for the keyboard cases: sets the scene SZENE, then tells the test through
// the device settings what the page saw: "test-tasten", each key as key|code|Shift|where the focus
// stood when it came; "test-lage", where the focus stands now, and whether the settings sheet is
// open; "test-bereit" once the keys may come.
(async () => {
  let kette = Promise.resolve();
  const senden = (werte) => {
    kette = kette.then(() => fetch('/api/geraet', {
      method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(werte),
    })).catch(() => {});
  };
  const warte = async (finden) => {
    for (;;) {
      const treffer = finden();
      if (treffer) return treffer;
      await new Promise((weiter) => setTimeout(weiter, 50));
    }
  };
  const wo = () => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'nichts';
    const art = `${a.localName}${a.type ? `.${a.type}` : ''}${a.dataset.vk ? `.${a.dataset.vk}` : ''}${a.id ? `#${a.id}` : ''}` +
      (a.localName === 'input' ? `=${a.value}` : '');
    for (const [name, wahl] of [['frage', '.stichtagpop'], ['blatt', '.overlay.einst .sheet'], ['eintrag', '#detail'], ['liste', '#liste']])
      if (a.closest(wahl)) return `${name}:${art}`;
    return `sonst:${art}`;
  };
  const gesehen = [];
  window.addEventListener('keydown', (ev) => {
    gesehen.push(`${ev.key}|${ev.code}|${ev.shiftKey ? 'S' : ''}|${wo()}`);
    senden({ 'test-tasten': gesehen });
  }, true);
  let lage = '';
  setInterval(() => {
    const jetzt = `${wo()}|${document.querySelector('.overlay.einst') ? 'blatt-offen' : 'blatt-zu'}`;
    if (jetzt === lage) return;
    lage = jetzt;
    senden({ 'test-lage': jetzt });
  }, 50);

  const zeile = await warte(() => document.querySelector('#liste .zeile [data-a="erledigen"]'));
  if ('SZENE' === 'blatt') {
    zeile.focus();
  } else {
    window.einstellungen('vorlagen');
    const kopf = await warte(() => [...document.querySelectorAll('.overlay.einst .vorlage .vkopf')].find((k) => k.textContent.startsWith('Umzug')));
    kopf.click();
    const knopf = await warte(() => document.querySelector('.overlay.einst [data-vk="verwenden"]'));
    knopf.focus();
  }
  senden({ 'test-bereit': 'SZENE-LAUF' });
})();
