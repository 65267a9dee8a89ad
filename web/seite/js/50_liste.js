// The list: the page's own grouping, rows, calendar blocks, date texts and empty states.

function gr(e) {
  if (e.stichtag && e.status === 'offen') return 'vorhaben';
  if (e.gruppe === 'ueberfaellig' || e.gruppe === 'heute') return 'faellig';
  if (e.gruppe === 'ohne_termin' && e.unterpunkte_offen > 0 && !e.intervall) return 'vorhaben';
  return e.gruppe;
}

const pausiertWk = (e) => !!(e.intervall && e.intervall.pausiert);
const istHoch = (e) => e.wirksame_prioritaet === 'hoch';

function gefiltert() {
  return !!(S.suche || S.kategorie != null || S.person != null);
}

function leerBlock(symbol, titel, text, extra = '') {
  return `<div class="leer-block">${symbol ? `<div class="li">${ico(symbol, 44, 1.6)}</div>` : ''}<div class="lt">${esc(titel)}</div><div class="lx">${esc(text)}</div>${extra}</div>`;
}

function leerAnsicht() {
  if (S.ansicht === 'offen') {
    if (gefiltert()) return leerBlock('lupe', 'Nichts gefunden', 'Mit diesen Filtern gibt es keine offenen Einträge.');
    return leerBlock('kreischeck', 'Alles erledigt',
      'Neue Einträge oben eintragen, mit Enter anlegen – oder eine Liste aus Excel oder einem Kalender importieren.',
      '<button type="button" class="knopf" data-nav="import">Aus Datei importieren</button>');
  }
  if (S.ansicht === 'pausiert') return leerBlock('kreischeck', 'Keine pausierten Intervalle', 'Ein Intervall lässt sich im Eintrag pausieren, ohne Historie zu verlieren.');
  if (S.ansicht === 'erledigt') return leerBlock('kreischeck', 'Noch nichts erledigt', 'Endgültig erledigte Einträge erscheinen hier.');
  return leerBlock('kreischeck', 'Papierkorb ist leer', 'Gelöschte Einträge landen zuerst hier und lassen sich wiederherstellen.');
}

// Hits of the search in the other views that are not on screen; null without a current search.
function suchTreffer(gezeigt) {
  const a = S.anderswo;
  if (!a || !S.suche || a.suche !== S.suche) return null;
  const da = new Set(gezeigt.map((e) => e.id));
  const namen = { offen: 'Offen', pausiert: 'Pausiert', erledigt: 'Erledigt' };
  const wo = [];
  let n = 0;
  for (const v of ['offen', 'pausiert', 'erledigt']) {
    const x = (a[v] || []).filter((e) => !da.has(e.id)).length;
    if (x > 0) {
      wo.push({ ansicht: v, text: `${namen[v]} ${x}` });
      n += x;
    }
  }
  return { n, wo };
}

function suchHinweis(form, gezeigt) {
  const t = suchTreffer(gezeigt);
  if (!t) return form === 'leer' ? null : '';
  const suche = S.suche;
  if (t.n === 0) return form === 'leer' ? leerBlock('lupe', 'Nichts gefunden', `„${suche}“ kommt in keinem Eintrag vor.`) : '';
  const wo = t.wo.map((w) => w.text).join(' · ');
  const knopf = (klasse) => `<button type="button" class="${klasse}" data-nav="ueberall" data-ansicht="${t.wo[0].ansicht}">Überall suchen</button>`;
  if (form === 'leer')
    return leerBlock('lupe', 'Hier nicht gefunden',
      `Mit dem aktuellen Filter gibt es keinen Treffer für „${suche}“. Ohne Filter: ${t.n} Treffer (${wo}).`, knopf('knopf'));
  return `<div class="banner">${ico('lupe', 16)}<span class="flex">${t.n} weitere${t.n === 1 ? 'r' : ''} Treffer außerhalb des Filters (${esc(wo)})</span>${knopf('link')}</div>`;
}

// Long lists are drawn in two steps, so that the first screen does not wait for thousands of rows:
// the first rows at once, the rest right after in short slices, each part in list order. Until
// its rows are drawn, a part ends in a spacer of about their height, so the scroll bar is right
// from the start; rows that the user scrolls or tabs to, or that are picked, are drawn at once.
// Rows go in pieces of 50; the browser styles and lays out only the pieces near the screen, and
// takes the others to be as high as their rows at the mean height, or as high as the same piece
// was in the list drawn before.
const STUECK = 50;
const ZEILE_HOEHE = 72; // about the mean row
const ZEILE_MINDESTENS = 68; // the lowest row
const SCHEIBE_MS = 8;

// The parts of the list on screen (a group's rows, or the one ungrouped part): their entries in
// order, how many are drawn, the spacer standing for the rest (null once all are drawn) and
// whether the part is collapsed.
let listenTeile = [];
let listenAnsicht = null;
let sofortRest = 0;
let nachzeichnenUhr = null;
let nachzeichnenBild = null;
let stueckHoehen = new Map();

const stueckSchluessel = (ersteId, zeilen) => `${ersteId}:${zeilen}`;

// Rows drawn later look as in their list's view, also when another view was chosen meanwhile and
// its list has not arrived yet.
function stueckHtml(eintraege) {
  const ansicht = S.ansicht;
  S.ansicht = listenAnsicht;
  try {
    const hoehe = stueckHoehen.get(stueckSchluessel(eintraege[0].id, eintraege.length)) || eintraege.length * ZEILE_HOEHE;
    return `<div class="stueck" style="contain-intrinsic-size:auto ${hoehe}px">${eintraege.map((e) => zeileHtml(e, false)).join('')}</div>`;
  } finally {
    S.ansicht = ansicht;
  }
}

// Markup of a part: the rows drawn at once (only while the first screen still needs rows, never
// in a collapsed part) and the spacer for the others. A first screen drawn ahead of its list
// (`vorschau`) holds only the rows it draws.
function zeilenHtml(eintraege, zu = false, vorschau = false) {
  const jetzt = zu ? 0 : Math.min(eintraege.length, sofortRest);
  sofortRest -= jetzt;
  const teil = { zeilen: vorschau ? eintraege.slice(0, jetzt) : eintraege, gezeichnet: jetzt, platz: null, zu };
  listenTeile.push(teil);
  const teile = [];
  for (let i = 0; i < jetzt; i += STUECK) teile.push(stueckHtml(eintraege.slice(i, Math.min(jetzt, i + STUECK))));
  const rest = teil.zeilen.length - jetzt;
  if (rest) teile.push(`<div class="ausstehend" data-teil="${listenTeile.length - 1}" style="height:${rest * ZEILE_HOEHE}px"></div>`);
  return teile.join('');
}

// Draws the next piece of a part in place of the start of its spacer.
function stueckZeichnen(teil) {
  const bis = Math.min(teil.zeilen.length, teil.gezeichnet + STUECK);
  teil.platz.insertAdjacentHTML('beforebegin', stueckHtml(teil.zeilen.slice(teil.gezeichnet, bis)));
  teil.gezeichnet = bis;
  const rest = teil.zeilen.length - bis;
  if (rest) teil.platz.style.height = `${rest * ZEILE_HOEHE}px`;
  else {
    teil.platz.remove();
    teil.platz = null;
  }
}

function restFertig() {
  if (listenTeile.some((t) => t.platz)) return false;
  $('#liste').removeAttribute('aria-busy');
  return true;
}

// One slice of the drawing after the first screen.
function nachzeichnen() {
  nachzeichnenUhr = null;
  if (!listenTeile.some((t) => t.platz && t.platz.isConnected)) return;
  const ende = performance.now() + SCHEIBE_MS;
  for (let n = 0; n < 20; n++) {
    const teil = listenTeile.find((t) => t.platz);
    if (!teil) break;
    stueckZeichnen(teil);
    if (performance.now() >= ende) break;
  }
  if (!restFertig()) nachzeichnenUhr = setTimeout(nachzeichnen, 0);
}

// Draws the pieces of every open part whose spacer reaches into the screen or the screen below
// it. Tabbing onto rows scrolls them into view, so it draws the rows after them too. Drawn rows
// take their real height only when the page is laid out next, which may bring a spacer back into
// view: so the spacers are watched anew after each drawing.
function sichtbareZeichnen() {
  const liste = listenRahmen();
  const unten = liste.getBoundingClientRect().bottom + liste.clientHeight;
  let gezeichnet = false;
  for (const teil of listenTeile) {
    while (teil.platz) {
      const r = teil.platz.getBoundingClientRect();
      if (!r.height || r.top >= unten) break;
      stueckZeichnen(teil);
      gezeichnet = true;
    }
  }
  if (!restFertig() && gezeichnet) plaetzeBeobachten();
}

let platzBeobachter = null;

// What scrolls the list: the list itself, or in a short window the whole column with the top bar.
function listenRahmen() {
  const liste = $('#liste');
  return window.getComputedStyle(liste).overflowY === 'visible' ? $('#spalte') : liste;
}

function plaetzeBeobachten() {
  const rahmen = listenRahmen();
  if (platzBeobachter && platzBeobachter.root !== rahmen) platzBeobachter.disconnect();
  if (!platzBeobachter || platzBeobachter.root !== rahmen) {
    platzBeobachter = new IntersectionObserver((eintraege) => {
      if (eintraege.some((e) => e.isIntersecting)) sichtbareZeichnen();
    }, { root: rahmen, rootMargin: '0px 0px 100% 0px' });
  }
  platzBeobachter.disconnect();
  for (const teil of listenTeile) if (teil.platz) platzBeobachter.observe(teil.platz);
}

// Draws the rows up to that entry's when it is in the list but not drawn yet.
function zeileZeichnen(id) {
  for (const teil of listenTeile) {
    if (!teil.platz) continue;
    let i = teil.gezeichnet;
    while (i < teil.zeilen.length && teil.zeilen[i].id !== id) i++;
    if (i === teil.zeilen.length) continue;
    while (teil.platz && teil.gezeichnet <= i) stueckZeichnen(teil);
    restFertig();
    return;
  }
}

// Ids of the open entries among the list's rows outside collapsed groups, drawn or not, in order.
function offeneZeilenIds() {
  const ids = [];
  for (const teil of listenTeile)
    if (!teil.zu) for (const e of teil.zeilen) if (e.status === 'offen') ids.push(e.id);
  return ids;
}

// A group drawn ahead of its list leaves its count out until every row is known.
function gruppeHtml(key, label, farbe, zeilen, vorschau = false) {
  const zu = !!S.zu[key];
  return `<section class="gruppe${zu ? ' zu' : ''}" data-gruppe="${key}"><button type="button" class="gkopf" data-g="${key}" style="--g:${farbe}" aria-expanded="${!zu}"><span class="glabel">${label}</span><span class="gzahl">${vorschau ? '' : zeilen.length}</span><span class="chev">${ico('chev', 14, 2.4)}</span></button><div class="zeilen">${zeilenHtml(zeilen, zu, vorschau)}</div></section>`;
}

function gruppenHtml(hochTeil, rest, vorschau = false) {
  const teile = [];
  if (hochTeil.length) teile.push(gruppeHtml(...GRUPPE_HOCH, hochTeil, vorschau));
  const nachGruppe = new Map(GRUPPEN.map((g) => [g[0], []]));
  for (const e of rest) {
    const g = nachGruppe.get(gr(e));
    if (g) g.push(e);
  }
  for (const [key, label, farbe] of GRUPPEN) {
    const zeilen = nachGruppe.get(key);
    if (zeilen.length) teile.push(gruppeHtml(key, label, farbe, zeilen, vorschau));
  }
  return teile.join('');
}

// The open view's rows in the chosen mode: the high-priority part on top ("Wichtig") and the rest.
function sichtTeilen(alle) {
  const hochTeil = S.modus === 'wichtig' ? alle.filter((e) => istHoch(e) && e.gruppe !== 'zurueckgestellt') : [];
  const imHoch = new Set(hochTeil.map((e) => e.id));
  let rest;
  if (S.modus === 'faellig') rest = alle.filter((e) => gr(e) === 'faellig');
  else if (S.modus === 'dringend') rest = alle.filter((e) => gr(e) === 'faellig' && istHoch(e));
  else rest = alle.filter((e) => !imHoch.has(e.id));
  return { hochTeil, rest };
}

// More rows than the list's visible height can show (the window's, before the list is laid out).
function ersteAnzahl() {
  const hoehe = listenRahmen().clientHeight || window.innerHeight;
  return Math.ceil(hoehe / ZEILE_MINDESTENS) + 1;
}

// The server sends the open view in the order of its groups, which the page's groups up to
// "Vorhaben" keep; "Vorhaben" and the groups after it gather rows from anywhere in the list.
const VORSCHAU_GRUPPEN = new Set(GRUPPEN.slice(0, GRUPPEN.findIndex((g) => g[0] === 'vorhaben')).map((g) => g[0]));

// The rows of a list's first rows that a first screen drawn ahead may hold, or null when the
// first rows cannot tell what comes first: a search, whose list is drawn with the hits
// elsewhere, and "Nach Priorität", which puts rows from anywhere on top.
function vorschauRest(zeilen) {
  if (S.suche) return null;
  if (S.ansicht !== 'offen') return zeilen;
  if (S.modus === 'wichtig') return null;
  return sichtTeilen(zeilen).rest.filter((e) => VORSCHAU_GRUPPEN.has(gr(e)));
}

// How many rows that first screen would show (rows of collapsed groups show none), or -1.
function vorschauZeilen(zeilen) {
  const rest = vorschauRest(zeilen);
  if (!rest) return -1;
  return S.ansicht === 'offen' ? rest.filter((e) => !S.zu[gr(e)]).length : rest.length;
}

// Whether more of a list's first rows are needed for its first screen.
function vorschauZuKurz(zeilen) {
  const n = vorschauZeilen(zeilen);
  return n >= 0 && n < ersteAnzahl();
}

// Keyboard users keep their place when the list is drawn anew: a focused group head, row or row
// button gets the focus back in the new drawing, without scrolling; a row that is gone hands it to
// the row that followed it (or preceded it, at the end). `fokusNachher` names the row to focus
// instead after a completion, which the user just did: that row is scrolled into view. Runs once
// the drawing is done, since a draw may end at several places.
let fokusNachher = null;
let fokusBestellt = false;

function listenFokusHalten() {
  const liste = $('#liste');
  const f = document.activeElement;
  const vorgemerkt = fokusNachher;
  fokusNachher = null;
  if (fokusBestellt || !f || (f !== document.body && !liste.contains(f))) return;
  const kopf = f.closest('.gkopf');
  const zeile = f.closest('.zeile');
  if (!kopf && !zeile && !vorgemerkt) return;
  const ziel = kopf ? { g: kopf.dataset.g } : { id: zeile ? Number(zeile.dataset.id) : null, a: f.dataset.a || null };
  if (vorgemerkt != null) Object.assign(ziel, { g: null, id: vorgemerkt, a: null, vorgemerkt: true });
  if (zeile) ziel.nach = nachbarZeile(zeile);
  fokusBestellt = true;
  Promise.resolve().then(() => {
    fokusBestellt = false;
    listenFokusZurueck(ziel);
  });
}

// The id of the row after this one in the list, or before it at the end; null for a single row.
function nachbarZeile(zeile) {
  const alle = $$('#liste .zeile');
  const i = alle.indexOf(zeile);
  const n = alle[i + 1] || alle[i - 1];
  return n ? Number(n.dataset.id) : null;
}

function listenFokusZurueck(ziel) {
  if (ziel.g) {
    const kopf = $(`#liste .gkopf[data-g="${window.CSS.escape(ziel.g)}"]`);
    if (kopf) kopf.focus({ preventScroll: true });
    return;
  }
  const zeigen = !!ziel.vorgemerkt;
  const zeile = zeileFokussieren(ziel.id, zeigen) || zeileFokussieren(ziel.nach, zeigen);
  const knopf = zeile && ziel.a && zeile.dataset.id === String(ziel.id) && $(`[data-a="${ziel.a}"]`, zeile);
  if (knopf) knopf.focus({ preventScroll: true });
}

// Focuses the list row of that entry (drawing it first); answers the row. zeigen: the user went to
// that row in this moment, so it is scrolled into view.
function zeileFokussieren(id, zeigen = true) {
  if (id == null) return null;
  zeileZeichnen(Number(id));
  const zeile = $(`#liste .zeile[data-id="${Number(id)}"]`);
  if (!zeile || !zeile.getClientRects().length) return null;
  zeile.focus({ preventScroll: true });
  // A row already in view needs no scrolling, and the kept list place goes on holding it there.
  // While that place is still being kept (the rows around take their real heights), the row is
  // brought into view once it stands.
  if (zeigen && !imBlick(zeile)) {
    if (ankerLaeuft) nachAnker = zeile;
    else zeileZeigen(zeile);
  }
  return zeile;
}

function zeileZeigen(zeile) {
  ankerNummer++;
  zeile.scrollIntoView({ block: 'nearest' });
}

function imBlick(zeile) {
  const l = $('#liste').getBoundingClientRect();
  const r = zeile.getBoundingClientRect();
  return r.top >= l.top && r.bottom <= l.bottom;
}

// A list drawn anew in place (a reload, a sync, the window focused again, a group opened or
// closed) stays where the user scrolled it: the first row in view keeps its place on screen, or,
// when that row is gone, the scroll position stays. The rows above it may be drawn anew at
// estimated heights, so the position alone would show other rows. A list of another view, mode,
// search or filter starts where its drawing puts it.
let gezeichneteListe = null;
let lageBestellt = false;

const listenArt = () => JSON.stringify([S.ansicht, S.modus, S.suche, S.kategorie, S.person]);

function listenLageHalten() {
  const art = listenArt();
  const gleich = art === gezeichneteListe;
  gezeichneteListe = art;
  if (lageBestellt) return;
  stueckHoehen = new Map();
  const rahmen = listenRahmen();
  const oben = rahmen.scrollTop;
  if (!gleich || !oben) return;
  for (const stueck of $$('#liste .stueck')) {
    const erste = stueck.querySelector('.zeile');
    if (erste) stueckHoehen.set(stueckSchluessel(erste.dataset.id, stueck.childElementCount), stueck.getBoundingClientRect().height);
  }
  const anker = ersteZeileImBlick(rahmen);
  lageBestellt = true;
  Promise.resolve().then(() => {
    lageBestellt = false;
    listenLageZurueck(rahmen, oben, anker);
  });
}

// The first list row at the top of the list's view and its place on screen; null when none is
// found there. Probed from the point, so that rows far above are not laid out.
function ersteZeileImBlick(rahmen) {
  const liste = $('#liste');
  const l = liste.getBoundingClientRect();
  const oben = Math.max(l.top, rahmen.getBoundingClientRect().top);
  const x = l.left + l.width / 2;
  for (let y = oben + 2; y < Math.min(oben + 200, l.bottom); y += 16) {
    const el = document.elementFromPoint(x, y);
    const zeile = el && el.closest('.zeile');
    if (zeile && liste.contains(zeile)) return { id: Number(zeile.dataset.id), oben: zeile.getBoundingClientRect().top };
  }
  return null;
}

function listenLageZurueck(rahmen, oben, anker) {
  if (listenRahmen() !== rahmen) return;
  rahmen.scrollTop = oben;
  if (!anker) return;
  zeileZeichnen(anker.id);
  const zeile = $(`#liste .zeile[data-id="${anker.id}"]`);
  if (zeile && zeile.getClientRects().length) ankerHalten(rahmen, zeile, anker.oben);
}

// Puts the row back at its place on screen, drawing the rows below it that come into view, and
// again in the next frames while the rows around it take their real heights, until it stands
// still there, the user scrolls or a row the user went to is brought into view.
const ANKER_BILDER = 60;
let ankerNummer = 0;
let ankerLaeuft = false;
let nachAnker = null; // the row to bring into view once the kept place stands
// What the user does to scroll or act: a row kept in place is left where it is after it.
const SELBST_GESCHOBEN = ['wheel', 'touchstart', 'pointerdown', 'keydown'];

function ankerHalten(rahmen, zeile, oben) {
  const nachziehen = () => {
    const weg = zeile.getBoundingClientRect().top - oben;
    if (Math.abs(weg) >= 0.5) rahmen.scrollTop += weg;
    const fehlt = zeile.getBoundingClientRect().top - oben;
    if (fehlt >= 0.5) auslaufVerlaengern(rahmen, fehlt);
    sichtbareZeichnen();
    return Math.abs(weg) < 0.5;
  };
  nachziehen();
  const nummer = ++ankerNummer;
  ankerLaeuft = true;
  let bilder = 0;
  let still = 0;
  const aufhoeren = () => { bilder = ANKER_BILDER; };
  for (const art of SELBST_GESCHOBEN) window.addEventListener(art, aufhoeren, { capture: true, once: true, passive: true });
  const bild = () => {
    if (++bilder <= ANKER_BILDER && zeile.isConnected && nummer === ankerNummer) {
      still = nachziehen() ? still + 1 : 0;
      if (still < 3) {
        requestAnimationFrame(bild);
        return;
      }
    }
    for (const art of SELBST_GESCHOBEN) window.removeEventListener(art, aufhoeren, { capture: true });
    if (nummer !== ankerNummer) return;
    ankerLaeuft = false;
    const z = nachAnker;
    nachAnker = null;
    if (z && z.isConnected && z === document.activeElement && !imBlick(z)) zeileZeigen(z);
  };
  requestAnimationFrame(bild);
}

// A list that lost rows at its end (a completed row, a project with its group) no longer scrolls
// as far as before, and the rows in view would slide down by what it lost: a run-out after the
// rows makes up for that height, so they stay where they were. It shrinks as the user scrolls back
// up, never shows more than the screen below the rows, and goes with the next drawing.
function auslaufVerlaengern(rahmen, fehlt) {
  const liste = $('#liste');
  let auslauf = $('.auslauf', liste);
  if (!auslauf) {
    auslauf = document.createElement('div');
    auslauf.className = 'auslauf';
    auslauf.setAttribute('aria-hidden', 'true');
    liste.append(auslauf);
  }
  const hoehe = Math.min(auslauf.offsetHeight + fehlt, rahmen.clientHeight);
  auslauf.style.height = `${hoehe}px`;
  rahmen.scrollTop += fehlt;
}

function auslaufKuerzen() {
  const auslauf = $('#liste .auslauf');
  if (!auslauf) return;
  const unten = listenRahmen().getBoundingClientRect().bottom;
  const sichtbar = Math.max(0, unten - auslauf.getBoundingClientRect().top);
  if (sichtbar >= auslauf.offsetHeight) return;
  if (sichtbar < 1) auslauf.remove();
  else auslauf.style.height = `${sichtbar}px`;
}

document.addEventListener('scroll', auslaufKuerzen, { capture: true, passive: true });

// Once the completion of this row is drawn, the focus goes on to the next row (when it is in the list).
function naechsteZeileVormerken(zeile) {
  if (zeile.contains(document.activeElement)) fokusNachher = nachbarZeile(zeile);
}

function listeBeginnen() {
  umbauMerken();
  listenLageHalten();
  listenFokusHalten();
  clearTimeout(nachzeichnenUhr);
  cancelAnimationFrame(nachzeichnenBild);
  listenTeile = [];
  listenAnsicht = S.ansicht;
  sofortRest = ersteAnzahl();
  $('#liste').removeAttribute('aria-busy');
}

// The first screen of a list from its first rows (S.eintraege) while the others are on their
// way: in list order, busy until the whole list is drawn. False, drawing nothing, when those rows
// do not fill the screen.
function zeichneVorschau() {
  const zeilen = S.eintraege;
  if (vorschauZeilen(zeilen) < ersteAnzahl()) return false;
  listeBeginnen();
  const liste = $('#liste');
  const rest = vorschauRest(zeilen);
  liste.innerHTML = S.ansicht === 'offen' ? gruppenHtml([], rest, true) : zeilenHtml(rest, false, true);
  liste.setAttribute('aria-busy', 'true');
  return true;
}

// Puts the list markup in place and starts drawing the rows that are not drawn yet.
function listeSetzen(liste, html) {
  liste.innerHTML = html;
  for (const platz of $$('.ausstehend', liste)) listenTeile[Number(platz.dataset.teil)].platz = platz;
  if (restFertig()) return;
  liste.setAttribute('aria-busy', 'true');
  plaetzeBeobachten();
  // The first screen is painted before the other rows follow.
  nachzeichnenBild = requestAnimationFrame(() => {
    nachzeichnenUhr = setTimeout(nachzeichnen, 0);
  });
}

// The list is no live region: after a search only the number of its hits in view is announced,
// once per search and list (a reload of the same search announces nothing).
let gemeldeteSuche = null;

function suchStandMelden() {
  const stand = $('#suchStand');
  if (!S.suche) {
    gemeldeteSuche = null;
    if (stand.textContent) stand.textContent = '';
    return;
  }
  if (!listeZurAbfrage()) return;
  const art = listenArt();
  if (art === gemeldeteSuche) return;
  gemeldeteSuche = art;
  const alle = S.eintraege;
  let n = alle.length;
  if (S.ansicht === 'offen') {
    const { hochTeil, rest } = sichtTeilen(alle);
    n = hochTeil.length + rest.length;
  }
  stand.textContent = n === 1 ? '1 Eintrag gefunden' : `${n || 'Keine'} Einträge gefunden`;
}

function zeichneListe() {
  listeZeichnen();
  suchStandMelden();
}

function listeZeichnen() {
  const liste = $('#liste');
  listeBeginnen();
  const alle = S.eintraege;
  if (!alle.length) {
    liste.innerHTML = suchHinweis('leer', []) || leerAnsicht();
    return;
  }
  if (S.ansicht !== 'offen') {
    listeSetzen(liste, suchHinweis('banner', alle) + zeilenHtml(alle));
    return;
  }
  const { hochTeil, rest } = sichtTeilen(alle);
  const gezeigt = hochTeil.concat(rest);
  if (S.suche && !gezeigt.length) {
    liste.innerHTML = suchHinweis('leer', gezeigt) || leerBlock('lupe', 'Nichts gefunden', `„${S.suche}“ kommt in keinem Eintrag vor.`);
    return;
  }
  if (S.modus === 'dringend' && !rest.length) {
    liste.innerHTML = leerBlock('kreischeck', 'Nichts Dringendes', 'Kein fälliger Eintrag mit hoher Priorität. Weiter mit „Fällig“.');
    return;
  }
  if (S.modus === 'faellig' && !rest.length) {
    liste.innerHTML = leerBlock('kreischeck', 'Nichts fällig', 'Heute ist alles erledigt. Der nächste Termin steht unter „Alle“.');
    return;
  }
  listeSetzen(liste, suchHinweis('banner', gezeigt) + gruppenHtml(hochTeil, rest));
}

// In place of a list whose answer broke off after its first rows were drawn: what happened and a retry.
function zeichneAbbruch() {
  listeBeginnen();
  $('#liste').innerHTML = leerBlock('', 'Die Liste kam nicht vollständig an',
    'Die Verbindung brach ab, bevor alle Einträge da waren.',
    '<button type="button" class="knopf" data-nav="nochmal">Erneut laden</button>');
}

function gruppeUmschalten(key) {
  S.zu[key] = !S.zu[key];
  merke('kh-zu', S.zu);
  zeichneListe();
}

function block(oben, tag, klasse, titel) {
  return `<div class="datum${klasse ? ` ${klasse}` : ''}"${titel ? ` title="${esc(titel)}"` : ''}><div class="dm">${esc(oben)}</div><div class="dt">${esc(tag)}</div></div>`;
}

function datumBlock(e) {
  const tagMonat = (iso) => [MONATE_KURZ[Number(iso.slice(5, 7)) - 1], String(Number(iso.slice(8, 10)))];
  if (S.ansicht === 'erledigt' && e.erledigt_am) {
    const [m, t] = tagMonat(e.erledigt_am);
    return block(m, t, '', `erledigt am ${datumLang(e.erledigt_am)}`);
  }
  if (e.status === 'geloescht') return block('', '–', 'ruhig');
  if (pausiertWk(e)) return block('Pause', '‖', 'ruhig');
  if (e.tageslimit_erreicht) return block('morgen', '✓', 'ruhig', 'Tagesziel der Kategorie erreicht – morgen wieder fällig');
  if (e.gruppe === 'zurueckgestellt' && e.zurueckgestellt_bis) {
    const [m, t] = tagMonat(e.zurueckgestellt_bis);
    return block(m, t, 'ruhig', `ausgeblendet bis ${datumLang(e.zurueckgestellt_bis)}`);
  }
  if (e.stichtag && e.faellig && e.status === 'offen') {
    const [m, t] = tagMonat(e.faellig);
    return block(m, t, 'ruhig blass', `Stichtag ${datumLang(e.faellig)} – selbst nie fällig, nur die Unterpunkte`);
  }
  if (!e.faellig) {
    if (gr(e) === 'vorhaben') return block('offen', String(e.unterpunkte_offen), 'ruhig');
    return block('', '–', 'ruhig blass');
  }
  const n = tageBis(e.faellig);
  const [m, t] = tagMonat(e.faellig);
  const oben = n === 0 ? 'heute' : n === 1 ? 'morgen' : m;
  const klasse = e.status === 'offen' && n < 0 ? 'over' : e.status === 'offen' && n === 0 ? 'today' : '';
  return block(oben, t, klasse, datumLang(e.faellig));
}

function datumChip(e) {
  const chip = (text, klasse, titel) =>
    `<span class="m ${klasse}"${titel ? ` title="${esc(titel)}"` : ''}>${esc(text)}</span>`;
  if (S.ansicht === 'erledigt' && e.erledigt_am) return chip(`erledigt ${datumKurz(e.erledigt_am)}`, 'c-ok');
  if (pausiertWk(e)) return chip('pausiert', 'c-pause');
  if (e.tageslimit_erreicht) return chip('Tagesziel erreicht · morgen wieder', 'c-pause', e.faellig ? `Fällig seit ${datumLang(e.faellig)}` : '');
  if (e.gruppe === 'zurueckgestellt' && e.zurueckgestellt_bis) return chip(`ausgeblendet bis ${datumKurz(e.zurueckgestellt_bis)}`, 'c-pause');
  if (!e.faellig) return '';
  if (e.stichtag && e.status === 'offen') return chip(`Stichtag ${datumKurz(e.faellig)}`, 'c-muted', 'Selbst nie fällig – nur die Unterpunkte');
  const n = tageBis(e.faellig);
  const klasse = n < 0 ? 'c-over' : n === 0 ? 'c-today' : n <= 14 ? 'c-soon' : 'c-muted';
  return chip(relativ(e.faellig), klasse, datumLang(e.faellig));
}

const BEST_FARBE = { bestellt: 'c-muted', versandt: 'c-soon', zugestellt: 'c-ok', retour: 'c-today' };

function metaTeile(e, imDetail) {
  const m = [];
  const chip = datumChip(e);
  if (chip) m.push(chip);
  if (e.intervall) m.push(`<span class="m">${mi('repeat', 12)}${esc(ivText(e.intervall))}</span>`);
  const kat = katVon(e.kategorie_id);
  if (kat) m.push(`<span class="m"><span class="punkt" style="background:${katFarbe(kat)}"></span><span class="mn">${esc(kat.name)}</span></span>`);
  const person = personVon(e.person_id);
  if (person) m.push(`<span class="m"><span class="mn">${esc(person.name)}</span></span>`);
  if (e.messwert && e.letzter_wert != null)
    m.push(`<span class="m wert">${esc(e.messwert.name)} ${esc(wertText(e.messwert, e.letzter_wert))}</span>`);
  if (e.bestellung) {
    const b = e.bestellung;
    const label = (BEST.find((x) => x[0] === b.status) || [b.status, b.status])[1];
    let text = label;
    if (b.status === 'zugestellt' && b.rueckgabe_bis && S.heute && b.rueckgabe_bis >= S.heute) text += ` · Rückgabe bis ${datumKurz(b.rueckgabe_bis)}`;
    m.push(`<span class="m ${BEST_FARBE[b.status] || ''}">${mi('parcel', 12)}${esc(text)}</span>`);
  }
  if (imDetail && e.abstand) m.push(`<span class="m" title="Wandert mit, wenn sich der Termin des Hauptpunkts ändert">${esc(abstandText(e.abstand))}</span>`);
  if (e.unterpunkte_offen > 0) m.push(`<span class="m">${e.unterpunkte_offen} ${e.unterpunkte_offen === 1 ? 'Unterpunkt' : 'Unterpunkte'}</span>`);
  if (istHoch(e) && e.prioritaet !== 'hoch' && e.status === 'offen')
    m.push('<span class="m c-over" title="Automatisch angehoben, weil überfällig">eskaliert</span>');
  return m;
}

function zeileHtml(e, imDetail) {
  const offen = e.status === 'offen';
  const klassen = ['zeile'];
  if (istHoch(e)) klassen.push('hoch');
  if (S.auswahl === e.id) klassen.push('sel');
  if (imDetail) klassen.push('imdetail');
  const eltern = !imDetail && e.eltern_id != null && e.eltern_titel != null ? `<span class="eltern">${esc(e.eltern_titel)} › </span>` : '';
  const meta = metaTeile(e, imDetail).join('');
  const schritt = !imDetail && e.naechster_schritt ? `<div class="zschritt">→ ${esc(e.naechster_schritt)}</div>` : '';
  // Each button is named by its own text and the row's title ("Später Rasen mähen"), also when
  // its text changes (the question of "Endgültig löschen"); ids are unique per list and pane.
  const nid = `${imDetail ? 'd' : 'l'}z${Number(e.id)}`;
  const benannt = (a) => `id="${nid}${a}" aria-labelledby="${nid}${a} ${nid}t"`;
  const akt = [];
  if (offen && !imDetail) {
    if (pausiertWk(e)) akt.push(`<button class="pill" data-a="fortsetzen" ${benannt('f')}>Fortsetzen</button>`);
    else akt.push(`<button class="pill spaeter" data-a="verschieben" title="Termin verlegen oder ausblenden" aria-haspopup="menu" aria-expanded="false" ${benannt('v')}>Später</button>`);
  }
  if (e.status === 'erledigt') akt.push(`<button class="pill" data-a="zuruecknehmen" ${benannt('z')}>Zurücknehmen</button>`);
  if (e.status === 'geloescht') {
    akt.push(`<button class="pill" data-a="wiederherstellen" ${benannt('w')}>Wiederherstellen</button>`);
    akt.push(`<button class="pill gefahr" data-a="endgueltig" ${benannt('e')}>Endgültig löschen</button>`);
  }
  const flagge = offen && istHoch(e) ? `<span class="flagge" title="Hohe Priorität">${mi('flag', 12)}<span class="fw">hoch</span></span>` : '';
  let box;
  if (offen) {
    const wk = !!e.intervall;
    const text = wk ? 'Durchgeführt' : 'Erledigt';
    box = `<button class="box offen" data-a="erledigen" title="${wk ? 'Durchgeführt – nächster Termin wird gesetzt' : 'Erledigt'}" aria-label="${text}: ${esc(e.titel)}">${mi(wk ? 'repeat' : 'check', 16)}</button>`;
  } else if (e.status === 'erledigt') box = `<span class="box voll">${mi('check', 16)}</span>`;
  else box = '<span class="box leer"></span>';
  return `<div class="${klassen.join(' ')}" tabindex="0" role="group" aria-labelledby="${nid}t" data-id="${Number(e.id)}">${imDetail ? '' : datumBlock(e)}<div class="zmain"><div class="ztitel" id="${nid}t">${eltern}${esc(e.titel)}</div>${meta ? `<div class="zmeta">${meta}</div>` : ''}${schritt}</div>${akt.length ? `<div class="zakt">${akt.join('')}</div>` : ''}${flagge}${box}</div>`;
}

function markiere(id) {
  $$('#liste .zeile.sel').forEach((z) => z.classList.remove('sel'));
  if (id != null) zeileZeichnen(Number(id));
  const zeile = id == null ? null : $(`#liste .zeile[data-id="${Number(id)}"]`);
  if (zeile) zeile.classList.add('sel');
  return zeile;
}

export { SELBST_GESCHOBEN, imBlick, leerBlock, offeneZeilenIds, zeileFokussieren, naechsteZeileVormerken, zeichneListe, zeichneVorschau, zeichneAbbruch, vorschauZuKurz, gruppeUmschalten, datumChip, zeileHtml, markiere };
