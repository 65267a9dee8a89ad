// Put into the real page for the save-on-end case: opens the entry "Heizung warten", empties its
// field "Aktueller Stand" and puts the focus there, then tells the test (an entry named after the
// run, LAUF) that the keys may come.
(async () => {
  const warte = async (finden) => {
    for (;;) {
      const treffer = finden();
      if (treffer) return treffer;
      await new Promise((weiter) => setTimeout(weiter, 50));
    }
  };
  const zeile = await warte(() =>
    [...document.querySelectorAll('#liste .zeile')].find((z) => z.textContent.includes('Heizung warten')));
  zeile.click();
  const feld = await warte(() => document.getElementById('dStand'));
  feld.value = '';
  feld.focus();
  await fetch('/api/eintraege', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ titel: 'bereit-LAUF' }),
  });
})();
