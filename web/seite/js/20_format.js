// Formatting of dates, numbers and texts; escaping for markup.

const ZU_ESCAPEN = /[&<>"']/;

function esc(t) {
  const s = String(t ?? '');
  if (!ZU_ESCAPEN.test(s)) return s;
  return s.replace(/[&<>"']/g, (z) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[z]);
}

function zuDatum(iso) {
  const [j, m, t] = String(iso).split('-').map(Number);
  return new Date(j, m - 1, t);
}

function isoVon(d) {
  const z = (n) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${z(d.getMonth() + 1)}-${z(d.getDate())}`;
}

function plusTage(d, n) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

function plusMonate(d, n) {
  const ziel = new Date(d.getFullYear(), d.getMonth() + n, 1);
  const letzter = new Date(ziel.getFullYear(), ziel.getMonth() + 1, 0).getDate();
  return new Date(ziel.getFullYear(), ziel.getMonth(), Math.min(d.getDate(), letzter));
}

function heuteDatum() {
  return S.heute ? zuDatum(S.heute) : new Date();
}

const tageCache = { heute: null, werte: new Map() };

function tageBis(iso) {
  if (tageCache.heute !== S.heute) {
    tageCache.heute = S.heute;
    tageCache.werte.clear();
  }
  let n = tageCache.werte.get(iso);
  if (n === undefined) {
    n = Math.round((zuDatum(iso) - zuDatum(S.heute)) / 86400000);
    tageCache.werte.set(iso, n);
  }
  return n;
}

const FMT_LANG = new Intl.DateTimeFormat('de-AT', { weekday: 'short', day: 'numeric', month: 'long' });
const FMT_LANG_JAHR = new Intl.DateTimeFormat('de-AT', { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' });
const FMT_HEUTE = new Intl.DateTimeFormat('de-AT', { weekday: 'long', day: 'numeric', month: 'long' });
const FMT_ZAHL = new Intl.NumberFormat('de-AT', { maximumFractionDigits: 2 });

function anderesJahr(d) {
  return !S.heute || d.getFullYear() !== zuDatum(S.heute).getFullYear();
}

// Long lists repeat the same few hundred dates: their long form is kept per today and date.
const langeDaten = new Map();

function datumLang(iso) {
  if (!iso) return '';
  const schluessel = `${S.heute}|${iso}`;
  let text = langeDaten.get(schluessel);
  if (text === undefined) {
    const d = zuDatum(iso);
    text = (anderesJahr(d) ? FMT_LANG_JAHR : FMT_LANG).format(d);
    if (langeDaten.size > 5000) langeDaten.clear();
    langeDaten.set(schluessel, text);
  }
  return text;
}

function datumKurz(iso) {
  if (!iso) return '';
  const d = zuDatum(iso);
  const basis = `${d.getDate()}. ${MONATE_KURZ[d.getMonth()]}`;
  return anderesJahr(d) ? `${basis} ${String(d.getFullYear()).slice(-2)}` : basis;
}

function heuteLang() {
  return S.heute ? FMT_HEUTE.format(zuDatum(S.heute)) : '';
}

function relativ(iso) {
  const n = tageBis(iso);
  if (n === 0) return 'heute';
  if (n === 1) return 'morgen';
  if (n === -1) return 'gestern';
  if (n < -1) return `seit ${-n} Tagen`;
  if (n <= 14) return `in ${n} Tagen`;
  return datumKurz(iso);
}

function zahl(w) {
  return w == null ? '' : FMT_ZAHL.format(w);
}

function wertText(mess, w) {
  const z = zahl(w);
  return mess && mess.einheit ? `${z} ${mess.einheit}` : z;
}

function leseZahl(text) {
  const t = String(text ?? '').trim().replace(/\s+/g, '').replace(',', '.');
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : NaN;
}

const EINHEITEN = {
  tage: ['jeden Tag', 'Tage'],
  wochen: ['jede Woche', 'Wochen'],
  monate: ['jeden Monat', 'Monate'],
  jahre: ['jedes Jahr', 'Jahre'],
};

function ivText(iv) {
  if (!iv) return '';
  const e = EINHEITEN[iv.einheit] || ['', iv.einheit];
  let t = iv.anzahl === 1 ? e[0] : `alle ${iv.anzahl} ${e[1]}`;
  if (iv.berechnung === 'ab_erledigung') t += ' ab Erledigung';
  const p = iv.saisonpause;
  if (p) t += ` · Pause ${MONATE_KURZ[p.von_monat - 1] || ''}–${MONATE_KURZ[p.bis_monat - 1] || ''}`;
  return t;
}

function schnellDatum(k) {
  const h = heuteDatum();
  if (k === 'heute') return isoVon(h);
  if (k === 'morgen') return isoVon(plusTage(h, 1));
  if (k === 'woche') return isoVon(plusTage(h, (8 - h.getDay()) % 7 || 7));
  if (k === 'monat') return isoVon(plusMonate(h, 1));
  return null;
}

function domainVon(text) {
  try {
    return new URL(String(text).trim()).hostname.replace(/^www\./, '');
  } catch (e) {
    return '';
  }
}

// Only web addresses may be opened; anything else (javascript:, file:, …) is refused.
function sichererLink(text) {
  try {
    const u = new URL(String(text).trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch (e) {
    return null;
  }
}

// A colour from the server reaches a style only as a hex colour.
function sichereFarbe(f) {
  return typeof f === 'string' && /^#[0-9a-f]{3,8}$/i.test(f) ? f : null;
}

function katVon(id) {
  return id == null ? null : S.kategorien.find((k) => k.id === id) || null;
}

function personVon(id) {
  return id == null ? null : S.personen.find((p) => p.id === id) || null;
}

function katFarbe(k) {
  const eigene = k && sichereFarbe(k.farbe);
  if (eigene) return eigene;
  return KAT_FARBEN[k ? ((k.id % 8) + 8) % 8 : 0];
}

export {
  esc, zuDatum, isoVon, plusTage, plusMonate, heuteDatum, tageBis, datumLang, datumKurz, heuteLang,
  relativ, zahl, wertText, leseZahl, ivText, schnellDatum, domainVon, sichererLink, katVon, personVon,
  katFarbe
};
