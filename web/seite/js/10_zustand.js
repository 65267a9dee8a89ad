'use strict';
// Page state, device settings, shared constants and icons.

const S = {
  ansicht: 'offen',
  modus: 'alle',
  suche: '',
  kategorie: null,
  person: null,
  eintraege: [],
  kategorien: [],
  personen: [],
  zaehler: {},
  heute: null,
  auswahl: null,
  detail: null,
  zu: { zurueckgestellt: true },
  anderswo: null,
  abgleich: undefined,
  vorlagen: undefined,
  vorlageOffen: undefined,
  // The import preview, the last update state and the optional detail fields just added.
  imp: null,
  upd: null,
  extra: {},
};

const GERAET = {};

const MAC = window.__KH_MAC === true;

const MONATE_LANG = ['Jänner', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August',
  'September', 'Oktober', 'November', 'Dezember'];
const MONATE_KURZ = ['Jän', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez'];
const KAT_FARBEN = ['#0a7d70', '#34c759', '#5856d6', '#ff9500', '#af52de', '#ff2d55', '#007aff', '#a2845e'];
const BEST = [['bestellt', 'Bestellt'], ['versandt', 'Versandt'], ['zugestellt', 'Zugestellt'], ['retour', 'Retour']];
const SCHNELL = [['heute', 'Heute'], ['morgen', 'Morgen'], ['woche', 'Nächste Woche'], ['monat', 'In 1 Monat']];

const ANSICHTEN = { offen: 'Offen', pausiert: 'Pausierte Intervalle', erledigt: 'Erledigt', papierkorb: 'Papierkorb' };
const MODI = { alle: 'Alle Einträge', dringend: 'Dringend', faellig: 'Fällig', wichtig: 'Nach Priorität' };
const GRUPPEN = [
  ['faellig', 'Fällig', 'var(--over)'],
  ['demnaechst', 'Nächste 14 Tage', 'var(--soon)'],
  ['spaeter', 'Später', 'var(--fg)'],
  ['ohne_termin', 'Ohne Termin', 'var(--muted)'],
  ['vorhaben', 'Vorhaben', 'var(--accent)'],
  ['zurueckgestellt', 'Ausgeblendet', 'var(--pause)'],
];
const GRUPPE_HOCH = ['hoch', 'Hohe Priorität', 'var(--flag)'];

// Line drawings on a 24 grid, stroked in the text colour; drawn once as symbols and referenced.
const ICONS = {
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
  repeat: '<path d="M17 2l3 3-3 3"/><path d="M4 11V9a4 4 0 0 1 4-4h12"/><path d="M7 22l-3-3 3-3"/><path d="M20 13v2a4 4 0 0 1-4 4H4"/>',
  flag: '<path d="M5 21V4"/><path d="M5 4h11l-2 4 2 4H5"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11"/><path d="M4 6h.01M4 12h.01M4 18h.01"/>',
  excl: '<path d="M12 4v10"/><path d="M12 19.5h.01"/>',
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>',
  calendar: '<rect x="3.5" y="5" width="17" height="15" rx="3"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
  pause: '<path d="M9 5v14M15 5v14"/>',
  bin: '<path d="M4 7h16"/><path d="M10 7V4h4v3"/><path d="M6 7l1 13h10l1-13"/>',
  person: '<circle cx="12" cy="8" r="4"/><path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6"/>',
  cross: '<path d="M6 6l12 12M18 6L6 18"/>',
  back: '<path d="M15 5l-7 7 7 7"/>',
  link: '<path d="M14 4h6v6"/><path d="M20 4l-9 9"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  dots: '<path d="M5 12h.01M12 12h.01M19 12h.01"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  parcel: '<path d="M3.5 7.5L12 3l8.5 4.5v9L12 21l-8.5-4.5z"/><path d="M3.5 7.5L12 12l8.5-4.5M12 12v9"/>',
  sliders: '<path d="M4 7h10M18 7h2M4 17h4M12 17h8"/><circle cx="16" cy="7" r="2"/><circle cx="10" cy="17" r="2"/>',
  lupe: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>',
  chev: '<path d="M6 9l6 6 6-6"/>',
  kreischeck: '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l3 3 5-6"/>',
  wuerfel: '<rect x="4" y="4" width="16" height="16" rx="4"/><path d="M9 9h.01M15 15h.01M15 9h.01M9 15h.01M12 12h.01"/>',
  stufen: '<path d="M4 6h16M4 12h11M4 18h6"/>',
};

function ico(name, groesse = 16, strich = 2) {
  return `<svg class="i" width="${groesse}" height="${groesse}" viewBox="0 0 24 24" stroke-width="${strich}" aria-hidden="true"><use href="#i-${name}"/></svg>`;
}

// Icons used in every row are masks over the text colour: a row then carries one empty element
// per icon instead of an SVG tree, which keeps long lists fast to draw.
function mi(name, groesse = 14) {
  return `<i class="mi mi-${name} s${groesse}"></i>`;
}

function maskenSvg(name, groesse = null) {
  const mass = groesse ? ` width="${groesse}" height="${groesse}"` : '';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg"${mass} viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">${ICONS[name]}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

// The mask of each icon, and the one style sheet that holds their rules.
const MASKEN = {};
const maskenStil = document.createElement('style');

function maskenSetzen(urls) {
  Object.assign(MASKEN, urls);
  maskenStil.textContent = Object.entries(MASKEN)
    .map(([n, u]) => `.mi-${n}{-webkit-mask-image:url("${u}");mask-image:url("${u}")}`)
    .join('\n');
}

function iconsEinsetzen() {
  maskenSetzen(Object.fromEntries(Object.keys(ICONS).map((n) => [n, maskenSvg(n)])));
  document.head.append(maskenStil);
  const teile = Object.entries(ICONS).map(([n, d]) => `<symbol id="i-${n}" viewBox="0 0 24 24">${d}</symbol>`);
  const sprite = document.createElement('div');
  sprite.hidden = true;
  sprite.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg">${teile.join('')}</svg>`;
  document.body.prepend(sprite);
}

// The icons rows show, made bitmaps: an SVG mask is painted anew for every element that shows it,
// which makes a screenful of rows slow to draw, while a bitmap is decoded once. Made from the same
// paths, large enough for any zoom, while the page waits for its first data; the SVG masks serve
// until then, and for good where a bitmap cannot be made.
const ZEILEN_ICONS = ['check', 'repeat', 'flag', 'parcel'];
const BITMASKE_PX = 64;

async function maskenAlsBitmaps() {
  const urls = {};
  for (const name of ZEILEN_ICONS) {
    const bild = new Image();
    bild.src = maskenSvg(name, BITMASKE_PX);
    await bild.decode();
    const leinwand = document.createElement('canvas');
    leinwand.width = BITMASKE_PX;
    leinwand.height = BITMASKE_PX;
    leinwand.getContext('2d').drawImage(bild, 0, 0);
    urls[name] = leinwand.toDataURL();
  }
  maskenSetzen(urls);
}

const $ = (sel, wurzel = document) => wurzel.querySelector(sel);
const $$ = (sel, wurzel = document) => Array.from(wurzel.querySelectorAll(sel));
const schmal = () => window.matchMedia('(max-width: 720px)').matches;

export {
  S, GERAET, MAC, MONATE_LANG, MONATE_KURZ, KAT_FARBEN, BEST, SCHNELL, ANSICHTEN, MODI, GRUPPEN,
  GRUPPE_HOCH, ICONS, ico, mi, iconsEinsetzen, maskenAlsBitmaps, $, $$, schmal
};
