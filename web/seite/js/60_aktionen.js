// Acting on rows: completing and taking back, postponing, resuming, trash actions; quick add; dice.

function finde(id) {
  const aus = S.eintraege.find((e) => e.id === id);
  if (aus) return aus;
  const d = S.detail;
  if (!d) return null;
  if (d.id === id) return d;
  return (d.unterpunkte || []).find((u) => u.id === id) || null;
}

function zeilenKlick(ev) {
  const zeile = ev.target.closest('.zeile');
  if (!zeile) return;
  const id = Number(zeile.dataset.id);
  const knopf = ev.target.closest('[data-a]');
  if (!knopf) {
    oeffne(id);
    return;
  }
  const e = finde(id);
  const aktion = knopf.dataset.a;
  if (aktion === 'erledigen') erledigenKlick(zeile, id, e);
  else if (aktion === 'verschieben') verschiebenMenue(knopf, e || { id });
  else if (aktion === 'fortsetzen') einfacheAktion(id, 'fortsetzen', 'Intervall fortgesetzt');
  else if (aktion === 'zuruecknehmen') zuruecknehmen(id);
  else if (aktion === 'wiederherstellen') einfacheAktion(id, 'wiederherstellen', 'Wiederhergestellt');
  else if (aktion === 'endgueltig') endgueltigFragen(knopf, id);
}

function einfacheAktion(id, pfad, text) {
  return einmal(`${pfad}:${id}`, async () => {
    try {
      await api('POST', `/api/eintraege/${id}/${pfad}`);
      toast(text);
      await nachAenderung(id);
    } catch (e) {
      fehler(e);
    }
  });
}

function erledigenKlick(zeile, id, e) {
  if (e && e.messwert) {
    oeffne(id, { feld: 'wert' });
    return;
  }
  // A box whose completion is still being answered takes no second one.
  if (laeuft(`erledigen:${id}`)) return;
  let warte = null;
  let ausblenden = null;
  const spielt = !zeile.closest('#detail');
  if (spielt) {
    naechsteZeileVormerken(zeile);
    zeile.classList.add('erledigt-anim');
    ausblenden = setTimeout(() => zeile.classList.add('weg'), 250);
    warte = new Promise((fertig) => setTimeout(fertig, 700));
  }
  erledige(id, null, warte).catch((err) => {
    clearTimeout(ausblenden);
    zeile.classList.remove('erledigt-anim', 'weg');
    fehler(err);
  });
}

// Completes once: while a completion of the entry is on its way, and for NACH_ERLEDIGEN_MS after
// its result (the next date, the done state) is on screen, further calls send nothing. A second
// click or Enter that came for the same completion finds the redrawn control under it, and a
// recurring entry would otherwise be done twice.
const NACH_ERLEDIGEN_MS = 1500;

function erledige(id, eingabe, warte) {
  return einmal(`erledigen:${id}`, () => erledigeJetzt(id, eingabe, warte), NACH_ERLEDIGEN_MS);
}

async function erledigeJetzt(id, eingabe, warte) {
  const vorher = finde(id);
  const neu = await api('POST', `/api/eintraege/${id}/erledigen`, eingabe || {});
  // The list is fetched while the animation plays, so that it is redrawn right after it.
  const vorab = warte ? ladenHolen() : undefined;
  if (warte) await warte;
  const rueck = () => zuruecknehmen(id);
  const wk = !!(neu && neu.intervall && neu.status === 'offen');
  let text;
  if (wk && eingabe && eingabe.wert != null) {
    const name = (neu.messwert && neu.messwert.name) || 'Wert';
    text = `${name} ${wertText(neu.messwert, eingabe.wert)} notiert · nächster Termin ${datumLang(neu.faellig)}`;
  } else if (wk) text = `Durchgeführt · nächster Termin ${datumLang(neu.faellig)}`;
  else text = `„${(vorher || neu).titel}“ erledigt`;
  toast(text, 'Rückgängig', rueck);
  await nachAenderung(id, vorab);
  const kat = katVon((vorher || neu).kategorie_id);
  if (kat && kat.tageslimit && S.eintraege.some((x) => x.kategorie_id === kat.id && x.tageslimit_erreicht))
    toast(`Tagesziel „${kat.name}“ erreicht · die übrigen fälligen ruhen bis morgen`, 'Rückgängig', rueck);
}

function zuruecknehmen(id) {
  return einmal(`zuruecknehmen:${id}`, async () => {
    try {
      await api('POST', `/api/eintraege/${id}/zuruecknehmen`);
      // The entry is open again: a new completion is an intent of its own.
      freigeben(`erledigen:${id}`);
      toast('Erledigung zurückgenommen');
      await nachAenderung(id);
    } catch (e) {
      fehler(e);
    }
  });
}

async function endgueltigFragen(knopf, id) {
  const schluessel = `endgueltig:${id}`;
  if (laeuft(schluessel)) return;
  if (knopf.dataset.frage === '1') {
    clearTimeout(knopf._uhr);
    delete knopf.dataset.frage;
    await einmal(schluessel, async () => {
      try {
        await api('DELETE', `/api/eintraege/${id}?endgueltig=true`);
        toast('Endgültig gelöscht');
        if (S.detail && S.detail.id === id) schliesseDetail();
        await laden();
      } catch (e) {
        fehler(e);
      }
    });
    return;
  }
  knopf.dataset.frage = '1';
  knopf.textContent = 'Wirklich löschen?';
  knopf.classList.add('frage');
  knopf._uhr = setTimeout(() => {
    delete knopf.dataset.frage;
    knopf.textContent = 'Endgültig löschen';
    knopf.classList.remove('frage');
  }, 4000);
}

let menueNummer = 0;

function verschiebenMenue(knopf, e) {
  schliessePop();
  const wk = !!e.intervall;
  const h = heuteDatum();
  const wahl = [
    ['Morgen', plusTage(h, 1)],
    ['In 3 Tagen', plusTage(h, 3)],
    ['Nächste Woche', plusTage(h, 7)],
    ['In einem Monat', plusMonate(h, 1)],
  ].map(([label, d]) => [label, isoVon(d)]);
  const pop = document.createElement('div');
  pop.className = 'pop';
  // The choices are the menu; the date field beside them is no menu item and comes after them.
  const item = (d, inhalt) => `<button type="button" class="popwahl" role="menuitem" tabindex="-1" data-d="${d}">${inhalt}</button>`;
  pop.innerHTML =
    `<div class="popkopf" id="popKopf">${wk ? 'Ausblenden bis – der Rhythmus bleibt' : 'Termin verlegen'}</div>` +
    `<div role="menu" aria-labelledby="popKopf">${wahl.map(([label, iso]) => item(iso, `<span>${label}</span><span class="pd">${esc(datumKurz(iso))}</span>`)).join('')}` +
    `${e.gruppe === 'zurueckgestellt' ? item('', 'Wieder einblenden') : ''}</div>` +
    `<label><span>Anderes Datum</span>${datumsfeld({ min: isoVon(plusTage(h, 1)), label: 'Anderes Datum' })}</label>`;
  document.body.append(pop);
  platziere(pop, knopf);
  menueFuehren(pop, knopf, pop.querySelector('input.datum'));
  // One choice per menu: held while it is on its way (not while the list is fetched again), and a
  // menu opened anew is an intent of its own even within the moment of the last one.
  const schluessel = `verschieben:${e.id}:${++menueNummer}`;
  const anwenden = async (d) => {
    const gesendet = await einmal(schluessel, async () => {
      if (pop.contains(document.activeElement)) knopf.focus({ preventScroll: true });
      schliessePop();
      try {
        if (wk || d === null) await api('POST', `/api/eintraege/${e.id}/zurueckstellen`, { bis: d });
        else await api('PATCH', `/api/eintraege/${e.id}`, { faellig: d });
        return true;
      } catch (err) {
        fehler(err);
        return false;
      }
    });
    if (!gesendet) return;
    toast(d === null ? 'Wieder eingeblendet' : wk ? `Ausgeblendet bis ${datumLang(d)}` : `Verlegt auf ${datumLang(d)}`);
    try {
      await nachAenderung(e.id);
    } catch (err) {
      fehler(err);
    }
  };
  pop.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-d]');
    if (b) anwenden(b.dataset.d || null);
  });
  pop.querySelector('input.datum').addEventListener('change', (ev) => {
    if (ev.target.dataset.iso) anwenden(ev.target.dataset.iso);
  });
}

// The field is emptied as the title goes out, so that what is typed next is a title of its own;
// a refused title comes back into the field when nothing new was typed there.
async function schnellAnlegen(feld) {
  const titel = feld.value.trim();
  if (!titel) return;
  feld.value = '';
  let neu;
  try {
    neu = await api('POST', '/api/eintraege', {
      titel,
      kategorie_id: S.kategorie,
      person_id: S.person,
      prioritaet: S.modus === 'wichtig' ? 'hoch' : 'normal',
    });
  } catch (e) {
    if (!feld.value.trim()) feld.value = titel;
    fehler(e);
    return;
  }
  if (S.ansicht !== 'offen') S.ansicht = 'offen';
  try {
    await laden();
  } catch (e) {
    fehler(e);
  }
  if (schmal()) oeffne(neu.id);
  else {
    S.auswahl = neu.id;
    markiere(neu.id);
    oeffne(neu.id, { ohneSchieben: true, ohneFokus: true });
  }
  toast(`„${neu.titel}“ angelegt`, 'Termin setzen', () => oeffne(neu.id, { feld: 'faellig' }));
}

let wuerfelZuletzt = null;

function zeigeWuerfel() {
  $('#wuerfel').hidden = lese('kh-zufall', false) !== true;
}

function wuerfeln() {
  const knopf = $('#wuerfel');
  knopf.classList.remove('rollt');
  void knopf.offsetWidth;
  knopf.classList.add('rollt');
  const kandidaten = offeneZeilenIds();
  if (!kandidaten.length) {
    toast('In dieser Ansicht gibt es nichts zu würfeln.');
    return;
  }
  let auswahl = kandidaten;
  if (auswahl.length > 1) auswahl = auswahl.filter((id) => id !== wuerfelZuletzt);
  const id = auswahl[Math.floor(Math.random() * auswahl.length)];
  wuerfelZuletzt = id;
  setTimeout(() => {
    oeffne(id);
    const zeile = markiere(id);
    if (!zeile) return;
    insBild(zeile);
    zeile.classList.add('blink');
    setTimeout(() => zeile.classList.remove('blink'), 1500);
  }, 450);
}

// Brings a row into the list's view: smoothly, or at once when the user asks for reduced motion.
// The rows above it may still be drawn or take their real height while it scrolls, which moves
// it; so it is watched until the list is drawn and the row has stood still in view for a few
// frames, and put back into view at once whenever it stands still outside. Once the user scrolls
// or acts, or another row is picked, the row is left where it is.
const STILL_BILDER = 5;
const HOECHSTENS_BILDER = 900;

function insBild(zeile) {
  const sanft = !window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  zeile.scrollIntoView({ behavior: sanft ? 'smooth' : 'auto', block: 'center' });
  let oben = null;
  let still = 0;
  let bilder = 0;
  let fertig = false;
  const aufhoeren = () => { fertig = true; };
  for (const art of SELBST_GESCHOBEN) window.addEventListener(art, aufhoeren, { capture: true, once: true, passive: true });
  const pruefen = () => {
    if (fertig || !zeile.isConnected || !zeile.classList.contains('sel') || ++bilder > HOECHSTENS_BILDER) {
      for (const art of SELBST_GESCHOBEN) window.removeEventListener(art, aufhoeren, { capture: true });
      return;
    }
    const jetzt = zeile.getBoundingClientRect().top;
    still = jetzt === oben ? still + 1 : 0;
    oben = jetzt;
    if (still >= STILL_BILDER) {
      if (!imBlick(zeile)) {
        zeile.scrollIntoView({ block: 'center' });
        still = 0;
      } else if (!$('#liste').hasAttribute('aria-busy')) fertig = true;
    }
    requestAnimationFrame(pruefen);
  };
  requestAnimationFrame(pruefen);
}

export { finde, zeilenKlick, erledige, zuruecknehmen, schnellAnlegen, zeigeWuerfel, wuerfeln };
