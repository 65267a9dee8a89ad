// The detail pane: opening, loading, saving and closing an entry. Pending text edits are sent
// before anything else is loaded, so a redraw never swallows what was typed. The sections of the
// pane are drawn by the next files; their handlers live beside them.

// Free-text fields saved when left: element id to entry key.
const DETAIL_TEXTE = { dTitel: 'titel', dStand: 'stand', dSchritt: 'naechster_schritt', dBeschreibung: 'beschreibung', dLink: 'link' };

// Changes of the shown entry go out one after the other, so they reach the server in the order made.
let detailKette = Promise.resolve();
let detailNummer = 0;

function detailPatch(id, patch) {
  const lauf = detailKette.then(() => api('PATCH', `/api/eintraege/${id}`, patch)).catch(async (e) => {
    await texteHalten(id, patch, e);
    throw e;
  });
  detailKette = lauf.catch(() => {});
  return lauf;
}

// Text refused because its entry went to the trash meanwhile (on another device, by an agent) is
// never dropped: it stays in its field, with the reason beside it, however the field was left,
// until the entry is restored (then it is sent) or the user discards it. The pane keeps that
// entry meanwhile. { id, texte: { key: text }, grund }, or null.
let gehalten = null;
const TEXT_FELD = Object.fromEntries(Object.entries(DETAIL_TEXTE).map(([feld, key]) => [key, feld]));

async function texteHalten(id, patch, e) {
  const texte = Object.fromEntries(Object.entries(patch).filter(([key]) => TEXT_FELD[key]));
  if (!Object.keys(texte).length) return;
  const frisch = await api('GET', `/api/eintraege/${id}`).catch(() => null);
  if (!frisch || frisch.status !== 'geloescht') return;
  const vorher = gehalten && gehalten.id === id ? gehalten.texte : {};
  gehalten = { id, texte: { ...vorher, ...texte }, grund: String((e && e.message) || e) };
}

// The held texts of the drawn entry: in their fields, which stay usable, each with the reason
// and a way to discard it.
function gehalteneZeigen(pane, d) {
  if (!gehalten || gehalten.id !== d.id) return;
  for (const [key, text] of Object.entries(gehalten.texte)) {
    const el = document.getElementById(TEXT_FELD[key]);
    if (!el) continue;
    el.value = text;
    el.disabled = false;
    el.hidden = false;
    el.setAttribute('data-bleibt', '');
    const block = el.id === 'dBeschreibung' && $('.dbeschr', pane);
    if (block) block.hidden = true;
    el.insertAdjacentHTML('afterend', `<div class="dgehalten" role="alert"><span>Nicht gespeichert: ${esc(gehalten.grund)}</span>` +
      `<button type="button" class="link" data-d="verwerfen" data-key="${esc(key)}" data-bleibt>Text verwerfen</button></div>`);
  }
}

// Restored: the held texts go out now. Answers whether there were some.
function gehalteneNachholen(d) {
  if (!gehalten || gehalten.id !== d.id || d.status === 'geloescht') return false;
  const texte = gehalten.texte;
  gehalten = null;
  Object.assign(d, texte);
  detailPatch(d.id, texte).then(() => laden()).catch(fehler);
  return true;
}

function gehaltenVerwerfen(key) {
  if (!gehalten) return;
  delete gehalten.texte[key];
  if (!Object.keys(gehalten.texte).length) gehalten = null;
  zeichneDetail();
  const el = document.getElementById(TEXT_FELD[key]);
  if (el && !el.disabled) el.focus();
}

// Whether the shown entry holds refused text, so that it may not be left: the reason is said
// again and the field takes the focus.
function gehaltenMelden() {
  const d = S.detail;
  if (!gehalten || !d || gehalten.id !== d.id) return false;
  fehler(gehalten.grund);
  gehaltenFokus();
  return true;
}

function gehaltenFokus() {
  const key = gehalten && Object.keys(gehalten.texte)[0];
  const el = key && document.getElementById(TEXT_FELD[key]);
  if (el && !el.disabled) el.focus({ preventScroll: true });
}

function textWert(key, el) {
  const v = el.value;
  if (key === 'titel') return v.trim();
  if (key === 'link') return v.trim() || null;
  return v;
}

// The changed free-text fields of the shown entry as one patch (a blank title never goes out).
function offeneTexte() {
  const d = S.detail;
  if (!d || d.status === 'geloescht') return null;
  const patch = {};
  for (const [feld, key] of Object.entries(DETAIL_TEXTE)) {
    const el = document.getElementById(feld);
    if (!el || el.readOnly || el.disabled) continue;
    const wert = textWert(key, el);
    if ((wert ?? '') === (d[key] ?? '')) continue;
    if (key === 'titel' && !wert) continue;
    patch[key] = wert;
  }
  anhangTexte(d, patch);
  return Object.keys(patch).length ? patch : null;
}

// The order's and the measurement's text fields would be lost the same way; they go along.
function anhangTexte(d, patch) {
  const wert = (id) => { const el = $(id); return el && !el.disabled ? el.value : null; };
  const b = d.bestellung;
  if (b && $('#dHaendler')) {
    const produkt = wert('#dProdukt');
    const preis = leseZahl(wert('#dPreis') ?? '');
    const anders = ['#dHaendler', '#dNummer', '#dSendung'].some((id, i) => {
      const v = wert(id);
      return v !== null && v.trim() !== ([b.haendler, b.nummer, b.sendung][i] || '');
    }) || (!Number.isNaN(preis) && preis !== (b.preis ?? null));
    if (anders) patch.bestellung = bestellungAusFeldern();
    if (produkt !== null && (produkt.trim() || null) !== (d.link || null)) {
      patch.link = produkt.trim() || null;
      patch.bestellung = bestellungAusFeldern();
    }
  }
  const m = d.messwert;
  const name = wert('#dMessName');
  const einheit = wert('#dMessEinheit');
  if (m && name !== null && einheit !== null && ((name.trim() || 'Wert') !== m.name || einheit.trim() !== m.einheit))
    patch.messwert = { name: name.trim() || 'Wert', einheit: einheit.trim() };
}

// Sends pending text edits without reloading; with keepalive the request outlives the page.
function detailSichern(keepalive) {
  anzahlSichern();
  const patch = offeneTexte();
  if (patch) {
    const d = S.detail;
    Object.assign(d, patch);
    if (keepalive === true) {
      fetch(`/api/eintraege/${d.id}`, {
        method: 'PATCH',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(patch),
        keepalive: true,
      }).catch(() => {});
    } else detailPatch(d.id, patch).catch(fehler);
  }
  // Callers that load next wait for every change already on its way.
  return keepalive === true ? Promise.resolve() : detailKette;
}

// The window calls this before it closes or the program ends (the page gets no pagehide then):
// every pending edit of the pane is sent, and the promise settles once every change on its way
// has been answered; at once when there is none. It tells whether there was an edit to send
// ({ gesendet }), and for a save the server refused also why and what ({ fehler, text }): the
// error is shown, and the refused fields count as not saved again, so the next save sends them.
window.merivoSichern = async () => {
  anzahlSichern();
  const d = S.detail;
  const patch = offeneTexte();
  if (!patch && gehalten) {
    await detailKette;
    fehler(gehalten.grund);
    return { gesendet: true, fehler: gehalten.grund, text: JSON.stringify(gehalten.texte) };
  }
  if (!patch) {
    await detailKette;
    return { gesendet: false };
  }
  const vorher = Object.fromEntries(Object.keys(patch).map((k) => [k, d[k]]));
  Object.assign(d, patch);
  try {
    await detailPatch(d.id, patch);
    await detailKette;
    return { gesendet: true };
  } catch (e) {
    for (const [k, v] of Object.entries(vorher)) if (d[k] === patch[k]) d[k] = v;
    fehler(e);
    return { gesendet: true, fehler: String((e && e.message) || e), text: JSON.stringify(patch) };
  }
};

async function oeffne(id, optionen = {}) {
  await detailSichern();
  if (id !== S.auswahl && gehaltenMelden()) return;
  S.auswahl = id;
  markiere(id);
  const geladen = await ladeDetail(id, false);
  if (!geladen || S.auswahl !== id) return;
  if (!optionen.ohneSchieben) $('#detail').classList.add('open');
  if (optionen.feld) detailFokus(optionen.feld);
}

function detailFokus(feld) {
  const el = feld === 'wert' ? $('#dWert') : feld === 'faellig' ? $('#dFaellig') : document.getElementById(feld);
  if (el) el.focus();
}

// The focused control of the pane, by its id or else by its data attributes (the pane's buttons),
// so that a redraw does not drop the focus to the page.
function fokusMerken() {
  const f = document.activeElement;
  if (!f || !f.closest('#detail')) return null;
  if (!f.id) {
    const schluessel = fokusSchluessel($('#detail'));
    return schluessel ? { schluessel, wert: null, von: null, bis: null } : null;
  }
  const text = f.matches('textarea, input:not([type]), input[type="text"], input[type="url"]');
  return {
    id: f.id, wert: text ? f.value : null, von: text ? f.selectionStart : null, bis: text ? f.selectionEnd : null,
    erlForm: f.closest('#dErlForm') ? erlFormMerken() : null,
  };
}

// The completion's day, person and note while the user fills them in: a reload (a completion's
// late answer, a sync) draws the form closed and empty, and the keys that follow would go nowhere.
function erlFormMerken() {
  return { datum: $('#dErlDatum').value, person: $('#dErlPerson').value, notiz: $('#dErlNotiz').value };
}

function erlFormZurueck(w) {
  const form = $('#dErlForm');
  if (!form) return;
  form.hidden = false;
  const knopf = $('#detail [data-d="datumnotiz"]');
  if (knopf) knopf.setAttribute('aria-expanded', 'true');
  $('#dErlDatum').value = w.datum;
  $('#dErlPerson').value = w.person;
  $('#dErlNotiz').value = w.notiz;
}

function fokusZurueck(f) {
  if (!f) return;
  if (f.erlForm) erlFormZurueck(f.erlForm);
  const el = f.schluessel ? $('#detail').querySelector(f.schluessel) : document.getElementById(f.id);
  if (!el || el.disabled) return;
  // What was typed while the entry reloaded stays in the field; it is sent when the field is left.
  if (f.wert !== null && el.value !== f.wert) {
    el.value = f.wert;
    if (el.matches('textarea')) { el.hidden = false; einpassen(el); }
  }
  el.focus({ preventScroll: true });
  if (f.von !== null) {
    try { el.setSelectionRange(f.von, f.bis); } catch (e) { /* not a text field */ }
  }
}

// Loads the entry and draws it; stillHalten keeps the focused field and the scroll position.
// Answers true when the entry is shown.
async function ladeDetail(id, stillHalten) {
  await detailSichern();
  const nummer = ++detailNummer;
  let d;
  try {
    d = await api('GET', `/api/eintraege/${id}`);
  } catch (e) {
    if (String(e && e.message).includes('nicht gefunden')) {
      if (S.auswahl === id || (S.detail && S.detail.id === id)) schliesseDetail();
    } else fehler(e);
    return false;
  }
  if (nummer !== detailNummer || S.auswahl !== id) return false;
  const pane = $('#detail');
  const fokus = stillHalten ? fokusMerken() : null;
  const scroll = pane.scrollTop;
  if (!S.detail || S.detail.id !== id) S.extra = {};
  S.detail = d;
  gehalteneNachholen(d);
  umbauMerken();
  zeichneDetail();
  pane.scrollTop = stillHalten ? scroll : 0;
  if (stillHalten) fokusZurueck(fokus);
  // A field that went with the entry into the trash leaves the focus in the pane, on held text.
  if (!document.activeElement || document.activeElement === document.body) gehaltenFokus();
  return true;
}

async function detailNeuLaden() {
  if (S.detail) await ladeDetail(S.detail.id, true);
}

function schliesseDetail() {
  detailSichern();
  // The focus in the closing pane (or lost already) goes back to the entry's row in the list.
  const f = document.activeElement;
  const zurueck = !f || f === document.body || $('#detail').contains(f) ? S.auswahl : null;
  ++detailNummer;
  S.detail = null;
  S.auswahl = null;
  S.extra = {};
  markiere(null);
  const pane = $('#detail');
  pane.classList.remove('open');
  pane.innerHTML = '<div class="platzhalter"><div class="pt">Kein Eintrag ausgewählt</div><div class="pz">Links einen Eintrag anklicken oder oben einen neuen anlegen.</div></div>';
  ziehflaechen();
  if (zurueck != null && !zeileFokussieren(zurueck)) {
    const erste = $('#liste .zeile');
    if (erste) erste.focus();
  }
}

// Saves a partial change of the shown entry: shown at once, then sent, then list and pane reloaded.
let speicherNummer = 0;

async function speichere(patch, neuZeichnen) {
  const d = S.detail;
  if (!d) return false;
  const id = d.id;
  const nummer = ++speicherNummer;
  Object.assign(d, patch);
  try {
    await detailPatch(id, patch);
  } catch (e) {
    fehler(e);
    await ladeDetail(id, true);
    return false;
  }
  try {
    await laden();
  } catch (e) {
    fehler(e);
  }
  if (neuZeichnen) await ladeDetail(id, true);
  else if (nummer === speicherNummer) {
    // Only the newest save copies the list's fresh entry, so an older answer never undoes a newer change.
    const frisch = S.eintraege.find((e) => e.id === id);
    if (frisch && S.detail && S.detail.id === id) Object.assign(S.detail, frisch);
  }
  return true;
}

function zeichneDetail() {
  const d = S.detail;
  const pane = $('#detail');
  if (!d) return;
  const papierkorb = d.status === 'geloescht';
  pane.innerHTML = `<div class="dkopf">${detailKopf(d)}</div><div class="dkoerper${papierkorb ? ' imkorb' : ''}" data-eintrag="${Number(d.id)}">${[
    detailTitel(d),
    detailAbschluss(d),
    detailTermin(d),
    detailOrdnung(d),
    detailNotizen(d),
    detailUnterpunkte(d),
    detailMessung(d),
    detailBestellung(d),
    detailHinzu(d),
    detailKurve(d),
    detailHistorie(d),
    detailFuss(d),
  ].join('')}</div>`;
  if (papierkorb) {
    for (const el of $$('.dkoerper input, .dkoerper select, .dkoerper textarea, .dkoerper button', pane))
      if (!el.hasAttribute('data-bleibt')) el.disabled = true;
    const beschr = $('.dbeschr', pane);
    if (beschr) beschr.removeAttribute('tabindex');
  }
  gehalteneZeigen(pane, d);
  for (const el of $$('textarea.wachsen', pane)) einpassen(el);
  titelBeobachten();
  ziehflaechen();
}

// Text areas grow with their text; the title is fitted again whenever its width changes. A drawn
// field is fitted at once (einpassen). While typing, a field is fitted once per frame (anpassen),
// and a longer text only lets it grow where its text overflows: measuring from no height lays out
// the whole pane beside a long list, milliseconds per key, so that is left to a shorter text.
const gepasst = new WeakMap(); // field → { laenge, hoehe } of its last fitting
const zuPassen = new Set();

function einpassen(el) {
  if (!el || el.hidden) return;
  el.style.height = 'auto';
  const hoehe = el.scrollHeight;
  el.style.height = `${hoehe}px`;
  gepasst.set(el, { laenge: el.value.length, hoehe });
}

function nachpassen(el) {
  const vorher = gepasst.get(el);
  if (!el.isConnected || el.hidden) return;
  if (!vorher || el.value.length < vorher.laenge) {
    einpassen(el);
    return;
  }
  const hoehe = el.scrollHeight;
  vorher.laenge = el.value.length;
  if (hoehe <= vorher.hoehe) return;
  el.style.height = `${hoehe}px`;
  vorher.hoehe = hoehe;
}

let passBild = 0;

function anpassen(el) {
  if (!el) return;
  zuPassen.add(el);
  if (passBild) return;
  passBild = requestAnimationFrame(() => {
    passBild = 0;
    const alle = [...zuPassen];
    zuPassen.clear();
    for (const f of alle) nachpassen(f);
  });
}

let titelBreite = 0;
const titelBeobachter = typeof ResizeObserver === 'function'
  ? new ResizeObserver((eintraege) => {
    for (const e of eintraege) {
      const breite = Math.round(e.contentRect.width);
      if (breite === titelBreite) continue;
      titelBreite = breite;
      einpassen(e.target);
    }
  })
  : null;

function titelBeobachten() {
  if (!titelBeobachter) return;
  titelBeobachter.disconnect();
  titelBreite = 0;
  const t = $('#dTitel');
  if (t) titelBeobachter.observe(t);
}

function ziehflaechen() {
  if (!MAC) return;
  for (const sel of ['#sidebar', '#topbar', '#toolbar', '#titelzeile', '#detail .dkopf', '#detail .platzhalter']) {
    const el = $(sel);
    if (el) el.setAttribute('data-fenster-ziehen', '');
  }
}

export {
  DETAIL_TEXTE, textWert, detailSichern, oeffne, ladeDetail, detailNeuLaden, schliesseDetail, speichere,
  zeichneDetail, anpassen, ziehflaechen, gehaltenMelden, gehaltenVerwerfen
};
