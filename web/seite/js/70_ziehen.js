// Dragging with pointer events (mouse, finger and pen alike): categories into a new order, an
// entry onto another entry, onto the "no longer a sub-item" zone or onto a sidebar category.

function klickSchlucken() {
  const weg = (ev) => {
    ev.stopPropagation();
    ev.preventDefault();
  };
  window.addEventListener('click', weg, true);
  setTimeout(() => window.removeEventListener('click', weg, true), 50);
}

// Once a finger has held long enough it drags, and the browser must not scroll any more: that would
// cancel the pointer. Its touch moves are stopped only then, so a finger that moves at once scrolls.
// The listener is there before the first touch, because a browser decides at the touch's start
// whether its moves can be stopped.
let fingerZieht = false;

function wischenSperren(el) {
  if (!el || el._wischen) return;
  el._wischen = true;
  el.addEventListener('touchmove', (ev) => {
    if (fingerZieht && ev.cancelable) ev.preventDefault();
  }, { passive: false });
}

wischenSperren(document.getElementById('liste'));

// A finger that held long enough drags: the page stops scrolling and the row keeps the pointer.
function fingerFangen(el, pointerId) {
  fingerZieht = true;
  try {
    el.setPointerCapture(pointerId);
  } catch (err) {
    // the pointer may be gone already
  }
}

function zugVerfolgen(ev, bewegt, los) {
  const pid = ev.pointerId;
  const mv = (e) => {
    if (e.pointerId === pid) bewegt(e);
  };
  const ende = (e) => {
    if (e.pointerId !== pid) return;
    window.removeEventListener('pointermove', mv);
    window.removeEventListener('pointerup', ende);
    window.removeEventListener('pointercancel', ende);
    los(e, e.type === 'pointercancel');
  };
  window.addEventListener('pointermove', mv);
  window.addEventListener('pointerup', ende);
  window.addEventListener('pointercancel', ende);
}

// Moves the lifted item before the first of the others whose middle lies below `y`, else after the last.
function einreihen(alle, item, y) {
  const andere = alle.filter((x) => x !== item);
  const vor = andere.find((x) => {
    const r = x.getBoundingClientRect();
    return r.top + r.height / 2 > y;
  });
  if (vor) vor.before(item);
  else if (andere.length) andere[andere.length - 1].after(item);
}

function ziehbar(liste, sel, idVon, danach, griff) {
  if (!liste || liste._ziehbar) return;
  liste._ziehbar = true;
  wischenSperren(liste);
  liste.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    const item = ev.target.closest(sel);
    if (!item || !liste.contains(item) || ev.target.closest('input, select, textarea')) return;
    if (griff && !ev.target.closest(griff)) return;
    const maus = ev.pointerType === 'mouse';
    const zug = { item, y: ev.clientY, aktiv: false, uhr: null };
    const starten = () => {
      zug.aktiv = true;
      item.classList.add('gehoben');
      liste.classList.add('keinauswahl');
      if (!maus) fingerFangen(item, ev.pointerId);
    };
    if (!maus) zug.uhr = setTimeout(starten, griff ? 0 : 350);
    zugVerfolgen(ev, (e) => {
      if (!zug.aktiv) {
        if (Math.abs(e.clientY - zug.y) < 6) return;
        if (maus) starten();
        else {
          clearTimeout(zug.uhr);
          zug.abgebrochen = true;
          return;
        }
      }
      if (zug.abgebrochen) return;
      e.preventDefault();
      einreihen($$(sel, liste), item, e.clientY);
    }, () => {
      clearTimeout(zug.uhr);
      fingerZieht = false;
      if (!zug.aktiv) return;
      item.classList.remove('gehoben');
      liste.classList.remove('keinauswahl');
      klickSchlucken();
      reihenfolgeSpeichern($$(sel, liste).map(idVon), danach);
    });
  });
}

async function reihenfolgeSpeichern(ids, danach) {
  const vorher = S.kategorien.map((k) => k.id);
  if (ids.length === vorher.length && ids.every((id, i) => id === vorher[i])) return;
  try {
    S.kategorien = (await api('PUT', '/api/kategorien/reihenfolge', ids)) || S.kategorien;
    toast('Reihenfolge gespeichert');
  } catch (e) {
    await fehlerUndStammdaten(e);
  }
  zeichneNav();
  zeichneChips();
  if (danach) danach();
}

function kurzVibrieren() {
  if (!navigator.vibrate) return;
  try {
    navigator.vibrate(10);
  } catch (err) {
    // not every device vibrates
  }
}

// Lifts the row: it is marked, a ghost with its title follows the pointer and, for a sub-item, a zone
// to drop it on makes it a main entry again.
function zeileHeben(zug, eintrag) {
  zug.aktiv = true;
  zug.zeile.classList.add('gezogen');
  document.body.classList.add('keinauswahl');
  zug.geist = document.createElement('div');
  zug.geist.id = 'geist';
  zug.geist.textContent = eintrag.titel;
  document.body.append(zug.geist);
  if (eintrag.eltern_id != null) {
    zug.zone = document.createElement('div');
    zug.zone.id = 'dropzone';
    zug.zone.textContent = 'Hier loslassen: kein Unterpunkt mehr';
    $('#liste').prepend(zug.zone);
  }
}

// What a row dropped at (x, y) lands on: a sidebar category, the zone or another row.
function zielBei(zug, x, y) {
  const unter = document.elementFromPoint(x, y);
  if (!unter) return null;
  const kat = unter.closest('#navKat .navitem[data-kat]');
  if (kat) return kat;
  if (zug.zone && unter.closest('#dropzone')) return zug.zone;
  const z = unter.closest('#liste .zeile');
  return z && z !== zug.zeile ? z : null;
}

// Before the row is lifted: a mouse lifts it once it moved far enough; a finger that moves before
// its hold is over scrolls instead, and this touch never drags. True when the row is lifted now.
function zugAnheben(zug, e, starten) {
  if (zug.aktiv) return true;
  if (Math.hypot(e.clientX - zug.x, e.clientY - zug.y) < 8) return false;
  clearTimeout(zug.uhr);
  if (!zug.maus) {
    zug.abgebrochen = true;
    return false;
  }
  if (zug.abgebrochen) return false;
  starten();
  return zug.aktiv;
}

function zugBewegen(zug, e) {
  e.preventDefault();
  zug.geist.style.left = `${e.clientX + 12}px`;
  zug.geist.style.top = `${e.clientY + 10}px`;
  const ziel = zielBei(zug, e.clientX, e.clientY);
  if (ziel === zug.ziel) return;
  if (zug.ziel) zug.ziel.classList.remove('ziel');
  if (ziel) ziel.classList.add('ziel');
  zug.ziel = ziel;
}

// Puts the lifted row back and tells where it was dropped; none when the pointer was cancelled.
function zeileAbsetzen(zug, e, abgebrochen) {
  klickSchlucken();
  const ziel = abgebrochen ? null : zug.ziel === zug.zone && zug.zone ? zug.zone : zielBei(zug, e.clientX, e.clientY);
  zug.zeile.classList.remove('gezogen');
  document.body.classList.remove('keinauswahl');
  $$('.ziel').forEach((x) => x.classList.remove('ziel'));
  zug.geist.remove();
  if (zug.zone) zug.zone.remove();
  return ziel;
}

function eintragAblegen(id, ziel) {
  const eintrag = finde(id);
  if (!ziel || !eintrag) return;
  if (ziel.id === 'dropzone') aufEltern(eintrag, null);
  else if (ziel.dataset.kat) aufKategorie(eintrag, Number(ziel.dataset.kat));
  else aufEltern(eintrag, Number(ziel.dataset.id));
}

function eintragZiehen(ev) {
  if (ev.button !== 0 || S.ansicht !== 'offen') return;
  const zeile = ev.target.closest('#liste .zeile');
  if (!zeile || ev.target.closest('button, input, select, textarea, a')) return;
  const id = Number(zeile.dataset.id);
  const zug = {
    zeile, maus: ev.pointerType === 'mouse', x: ev.clientX, y: ev.clientY,
    aktiv: false, uhr: null, ziel: null, geist: null, zone: null,
  };
  const starten = () => {
    const e = finde(id);
    if (!e) return;
    zeileHeben(zug, e);
    kurzVibrieren();
    if (!zug.maus) fingerFangen(zeile, ev.pointerId);
  };
  if (!zug.maus) zug.uhr = setTimeout(starten, 400);
  zugVerfolgen(ev, (e) => {
    if (zugAnheben(zug, e, starten)) zugBewegen(zug, e);
  }, (e, abgebrochen) => {
    clearTimeout(zug.uhr);
    fingerZieht = false;
    if (!zug.aktiv) return;
    eintragAblegen(id, zeileAbsetzen(zug, e, abgebrochen));
  });
}

async function aufKategorie(e, katId) {
  if (e.kategorie_id === katId) return;
  const alt = e.kategorie_id ?? null;
  const setzen = async (k) => {
    await api('PATCH', `/api/eintraege/${e.id}`, { kategorie_id: k });
    await stammdaten();
    await laden();
    if (S.detail && S.detail.id === e.id) await detailNeuLaden();
  };
  try {
    await setzen(katId);
    const k = katVon(katId);
    toast(`„${e.titel}“ ist jetzt in ${k ? k.name : 'der Kategorie'}`, 'Rückgängig', () => setzen(alt).catch(fehler));
  } catch (err) {
    fehler(err);
  }
}

async function aufEltern(e, neu) {
  const alt = e.eltern_id ?? null;
  if (neu === alt) return;
  const setzen = async (p) => {
    await api('PATCH', `/api/eintraege/${e.id}`, { eltern_id: p });
    await laden();
    if (S.detail && [e.id, neu, alt].includes(S.detail.id)) await detailNeuLaden();
  };
  try {
    await setzen(neu);
    const titel = (id) => (S.eintraege.find((x) => x.id === id) || {}).titel || '';
    toast(neu == null ? `„${titel(e.id)}“ ist kein Unterpunkt mehr` : `„${titel(e.id)}“ ist jetzt Unterpunkt von „${titel(neu)}“`,
      'Rückgängig', () => setzen(alt).catch(fehler));
  } catch (err) {
    fehler(err);
  }
}

export { ziehbar, eintragZiehen };
