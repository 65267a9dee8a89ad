// Date fields. Every date a user types goes through one reader, the same in every engine: the
// engine's own date field (WebKitGTK's, in the window) takes each digit as a part of its own and
// a two-digit year as the year 27, and after a click its calendar takes the keys. So a date field
// of the page is a text field read as a whole when it is left or confirmed, with the engine's
// calendar one click away on the button beside it. A text that names no possible date is refused
// with a word and stays in the field; nothing is sent for it.

const JAHR_MIN = 1900;
const JAHR_MAX = 2200;

const zwei = (n) => String(n).padStart(2, '0');

// "03.10.2027" for "2027-10-03"; empty for none.
function datumText(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso || '');
  return m ? `${m[3]}.${m[2]}.${m[1]}` : '';
}

// The day, month and year texts of a typed date, day first: "3.10.2027", "03.10.27", "3/10/27",
// "03102027", "031027"; or year first "2027-10-03". None for any other text.
function datumTeile(t) {
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (m) return [m[3], m[2], m[1]];
  m = /^(\d{1,2})[./-](\d{1,2})[./-](\d{2}|\d{4})\.?$/.exec(t) || /^(\d{2})(\d{2})(\d{2}|\d{4})$/.exec(t);
  return m ? [m[1], m[2], m[3]] : null;
}

// Reads a typed date. A two-digit year is 20yy; a year outside 1900 to 2200, a day the month does
// not have and a date outside the field's limits (ISO `min`, `max`) are refused.
// Result: { iso } (null for an empty text) or { fehler } (a German sentence).
function datumLesen(text, grenzen = {}) {
  const t = String(text ?? '').replace(/\s+/g, '');
  if (!t) return { iso: null };
  const teile = datumTeile(t);
  if (!teile) return { fehler: `„${String(text).trim()}“ ist kein Datum. Bitte so eingeben: 3.10.2027` };
  const tag = Number(teile[0]);
  const monat = Number(teile[1]);
  const jahr = teile[2].length === 2 ? 2000 + Number(teile[2]) : Number(teile[2]);
  if (jahr < JAHR_MIN || jahr > JAHR_MAX) return { fehler: `Das Jahr ${teile[2]} geht nicht: bitte ein Jahr von ${JAHR_MIN} bis ${JAHR_MAX}.` };
  if (monat < 1 || monat > 12) return { fehler: `Einen Monat ${monat} gibt es nicht.` };
  if (tag < 1 || tag > new Date(jahr, monat, 0).getDate())
    return { fehler: `Den ${tag}.${monat}.${monat === 2 ? jahr : ''} gibt es nicht.` };
  const iso = `${jahr}-${zwei(monat)}-${zwei(tag)}`;
  if (grenzen.min && iso < grenzen.min) return { fehler: `Das Datum ist zu früh: frühestens ${datumText(grenzen.min)}.` };
  if (grenzen.max && iso > grenzen.max) return { fehler: `Das Datum ist zu spät: spätestens ${datumText(grenzen.max)}.` };
  return { iso };
}

const grenzenVon = (feld) => ({ min: feld.dataset.min || null, max: feld.dataset.max || null });

// What the field holds now: the date its text names, else none; `gueltig` false when the text
// names no possible date.
function datumIm(feld) {
  const r = datumLesen(feld.value, grenzenVon(feld));
  return r.fehler ? { iso: null, gueltig: false, fehler: r.fehler } : { iso: r.iso, gueltig: true };
}

// The markup of a date field: the text field (class "datum", its date in data-iso), the calendar
// button (no Tab stop: typing is the keyboard's way) and the engine's hidden date field behind it.
function datumsfeld({ id = '', label = '', wert = '', min = '', max = '', aus = false } = {}) {
  const a = (name, w) => (w ? ` ${name}="${esc(w)}"` : '');
  const grenzen = a('data-min', min) + a('data-max', max);
  return `<span class="datumsfeld"><input type="text" class="datum"${a('id', id)} inputmode="numeric" autocomplete="off" spellcheck="false" maxlength="12" placeholder="TT.MM.JJJJ"` +
    ` value="${esc(datumText(wert))}" data-iso="${esc(wert || '')}"${grenzen}${a('aria-label', label)}${aus ? ' disabled' : ''}>` +
    `<button type="button" class="kalender" tabindex="-1" aria-label="Kalender"${aus ? ' disabled' : ''}>${ico('calendar', 15)}</button>` +
    `<input type="date" class="kalwahl" tabindex="-1" aria-hidden="true"${a('min', min)}${a('max', max)}></span>`;
}

// Shows the field's date anew, e.g. after the date came from elsewhere.
function datumSetzen(feld, iso) {
  feld.value = datumText(iso);
  feld.dataset.iso = iso || '';
  feld.removeAttribute('aria-invalid');
}

// A change of a date field reaches the page's own handlers only as a possible, new date, shown in
// the field's one form; a refused text stays with its word and goes nowhere.
function datumGeaendert(ev) {
  const feld = ev.target;
  if (!feld.matches || !feld.matches('input.datum, input.kalwahl')) return;
  if (feld.classList.contains('kalwahl')) {
    ev.stopImmediatePropagation();
    const text = feld.parentElement.querySelector('input.datum');
    if (!text || !feld.value) return;
    text.value = datumText(feld.value);
    text.focus({ preventScroll: true });
    text.dispatchEvent(new window.Event('change', { bubbles: true }));
    return;
  }
  const r = datumIm(feld);
  if (!r.gueltig) {
    ev.stopImmediatePropagation();
    feld.setAttribute('aria-invalid', 'true');
    toast(r.fehler, null, null, true);
    return;
  }
  const neu = (r.iso || '') !== feld.dataset.iso;
  datumSetzen(feld, r.iso);
  if (!neu) ev.stopImmediatePropagation();
}

// The calendar button opens the engine's own picker for the hidden field, set to the typed date.
function kalenderOeffnen(ev) {
  const knopf = ev.target.closest && ev.target.closest('.datumsfeld .kalender');
  if (!knopf || knopf.disabled) return;
  ev.preventDefault();
  const feld = knopf.parentElement.querySelector('input.datum');
  const wahl = knopf.parentElement.querySelector('input.kalwahl');
  wahl.value = datumIm(feld).iso || feld.dataset.iso || '';
  try {
    wahl.showPicker();
  } catch (e) {
    wahl.focus();
    wahl.click();
  }
}

// Enter takes the typed date as leaving the field does, in every engine alike (a question that
// confirms on Enter reads the field itself and keeps the key).
function datumEnter(ev) {
  const feld = ev.target;
  if (ev.defaultPrevented || ev.isComposing || taste(ev) !== 'Enter' || !feld.matches || !feld.matches('input.datum')) return;
  ev.preventDefault();
  feld.dispatchEvent(new window.Event('change', { bubbles: true }));
}

document.addEventListener('change', datumGeaendert, true);
document.addEventListener('keydown', datumEnter);
document.addEventListener('click', kalenderOeffnen);

export { datumLesen, datumIm, datumsfeld };
