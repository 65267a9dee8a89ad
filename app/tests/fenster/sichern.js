// Put into the real page for the save-on-end cases: opens the entry "Heizung warten", empties its
// field FELD and puts the focus there, then tells the test (an entry named after the run, LAUF)
// that the keys may come. Every error the page shows is told as an entry "meldung:<text>".
(async () => {
  const warte = async (finden) => {
    for (;;) {
      const treffer = finden();
      if (treffer) return treffer;
      await new Promise((weiter) => setTimeout(weiter, 50));
    }
  };
  const melden = (titel) => fetch('/api/eintraege', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ titel }),
  });
  new MutationObserver(() => {
    const t = document.querySelector('#toast.fehler');
    if (t && !t.dataset.gemeldet) {
      t.dataset.gemeldet = '1';
      melden(`meldung:${t.textContent}`);
    }
  }).observe(document.body, { childList: true, subtree: true });
  const zeile = await warte(() =>
    [...document.querySelectorAll('#liste .zeile')].find((z) => z.textContent.includes('Heizung warten')));
  zeile.click();
  const feld = await warte(() => document.getElementById('FELD'));
  const formatiert = document.querySelector('#detail .dbeschr');
  if (feld.hidden && formatiert) formatiert.click();
  feld.value = '';
  feld.focus();
  await melden('bereit-LAUF');
})();
