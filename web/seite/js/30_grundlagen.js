// Talking to the server, device settings, messages, popovers, loading and the sync nudge.

async function api(methode, pfad, body) {
  const optionen = { method: methode };
  if (body != null) {
    optionen.headers = { 'content-type': 'application/json' };
    optionen.body = JSON.stringify(body);
  }
  const antwort = await fetch(pfad, optionen);
  const wert = antwortWert(antwort, await antwort.text());
  if (methode !== 'GET') aenderungen++;
  if (methode !== 'GET' && !pfad.startsWith('/api/abgleich')) abgleichWecken();
  return wert;
}

// An answer's value; a refused request throws the server's reason.
function antwortWert(antwort, text) {
  let wert = null;
  try {
    wert = text ? JSON.parse(text) : null;
  } catch (e) {
    wert = null;
  }
  if (antwort.status < 200 || antwort.status > 299) {
    const grund = wert && typeof wert.fehler === 'string' ? wert.fehler : null;
    const f = new Error(grund || `Der Server antwortet mit Fehler ${antwort.status}.`);
    f.status = antwort.status;
    throw f;
  }
  return wert;
}

// Rows of a long list answer as soon as their text is in, without waiting for the rest: such a
// list takes long to arrive, and the first screen needs only its first rows. Each complete row is
// read on its own while `zuWenig(rows)` holds (for at most VORSCHAU_HOECHSTENS rows); `vorschau`
// then gets them, or null for a short answer or one that ended first. The result is the whole
// answer's value.
//
// A piece of the answer may hold megabytes: only as much of it is decoded as those rows need, and
// the rest is read on once the first screen has been painted, giving way to the page's other
// tasks after each piece. The whole text is decoded once, at the end.
const VORSCHAU_AB = 256 * 1024;
const VORSCHAU_HOECHSTENS = 2000;
const HAEPPCHEN = 32 * 1024;

async function listeLesen(pfad, zuWenig, vorschau) {
  let gemeldet = false;
  const melden = (zeilen) => {
    if (!gemeldet) vorschau(zeilen);
    gemeldet = true;
  };
  try {
    const antwort = await fetch(pfad);
    const lang = Number(antwort.headers.get('content-length')) >= VORSCHAU_AB;
    if (!antwort.ok || !antwort.body || !lang) return antwortWert(antwort, await antwort.text());
    const leser = antwort.body.getReader();
    const stuecke = [];
    const zeilen = zeilenSammler();
    for (;;) {
      const { value, done } = await leser.read();
      if (done) break;
      stuecke.push(value);
      if (gemeldet) {
        await abgeben();
        continue;
      }
      ersteZeilenLesen(zeilen, value, zuWenig, melden);
      if (gemeldet) await bildGemalt();
    }
    return antwortWert(antwort, new TextDecoder().decode(verbinden(stuecke)));
  } finally {
    melden(null);
  }
}

// Reads rows from a piece of the answer, a bite at a time, until the first screen has enough.
function ersteZeilenLesen(zeilen, stueck, zuWenig, melden) {
  for (let ab = 0; ab < stueck.length; ab += HAEPPCHEN) {
    zeilen.dazu(stueck.subarray(ab, ab + HAEPPCHEN));
    while (!zeilen.kaputt && !zeilen.ausgelesen()) {
      zeilen.weiter(ZEILEN_JE_BLICK);
      if (!zuWenig(zeilen.alle) || zeilen.alle.length >= VORSCHAU_HOECHSTENS) {
        melden(zeilen.alle);
        return;
      }
    }
    if (zeilen.kaputt) {
      melden(null);
      return;
    }
  }
}

function verbinden(stuecke) {
  const alles = new Uint8Array(stuecke.reduce((n, s) => n + s.length, 0));
  let bei = 0;
  for (const s of stuecke) {
    alles.set(s, bei);
    bei += s.length;
  }
  return alles;
}

// Resolves after the tasks already waiting have run (a timer would be slowed down when chained).
function abgeben() {
  return new Promise((weiter) => {
    const kanal = new MessageChannel();
    kanal.port1.onmessage = () => weiter();
    kanal.port2.postMessage(null);
  });
}

// Resolves once the frame after the current changes has been painted, or after a moment in a
// hidden page, which paints no frames.
function bildGemalt() {
  return new Promise((fertig) => {
    const uhr = setTimeout(fertig, 100);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(uhr);
      fertig();
    }, 0));
  });
}

// Reads the members of a JSON array as its bytes come in: each complete element is parsed on its
// own. Strings are followed so that brackets inside them count for nothing. Only the text of an
// element not yet complete and the text not yet read are kept.
const ZEILEN_JE_BLICK = 8;

function zeilenSammler() {
  const s = { alle: [], kaputt: false };
  const dekodierer = new TextDecoder();
  let tiefe = 0;
  let imText = false;
  let flucht = false;
  let text = '';
  let pos = 0; // next character to read
  let anfang = -1; // start of the element being read
  // Takes the next bytes of the answer (a character split between two calls is kept whole).
  s.dazu = (bytes) => {
    const behalten = anfang >= 0 ? anfang : pos;
    text = text.slice(behalten) + dekodierer.decode(bytes, { stream: true });
    pos -= behalten;
    if (anfang >= 0) anfang = 0;
  };
  s.ausgelesen = () => pos >= text.length;
  // Reads on until n more elements are complete or the text ends.
  s.weiter = (n) => {
    const ziel = s.alle.length + n;
    for (; pos < text.length && s.alle.length < ziel; pos++) {
      const c = text.charCodeAt(pos);
      if (imText) {
        if (flucht) flucht = false;
        else if (c === 92) flucht = true; // backslash
        else if (c === 34) imText = false; // quote
      } else if (c === 34) imText = true;
      else if (c === 123 || c === 91) { // { [
        tiefe++;
        if (tiefe === 2) anfang = pos;
      } else if (c === 125 || c === 93) { // } ]
        tiefe--;
        if (tiefe === 1) {
          try {
            s.alle.push(JSON.parse(text.slice(anfang, pos + 1)));
          } catch (e) {
            s.kaputt = true;
          }
          anfang = -1;
        }
      }
    }
  };
  return s;
}

function lese(k, d) {
  const v = GERAET[k];
  return v === undefined || v === null ? d : v;
}

function merke(k, v) {
  GERAET[k] = v;
  geraetSenden({ [k]: v });
}

function geraetSenden(werte) {
  fetch('/api/geraet', {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(werte),
  }).catch(() => {});
}

const UEBERNAHME = ['kh-zu', 'kh-archiv', 'kh-katzahl2', 'kh-start', 'kh-zufall'];

async function geraetLaden() {
  try {
    const r = await fetch('/api/geraet');
    if (r.ok) {
      const werte = await r.json();
      if (werte && typeof werte === 'object' && !Array.isArray(werte)) Object.assign(GERAET, werte);
    }
  } catch (e) {
    // defaults apply
  }
  const gesammelt = {};
  let etwas = false;
  try {
    for (const k of UEBERNAHME) {
      const alt = localStorage.getItem(k);
      if (alt === null || k in GERAET) continue;
      gesammelt[k] = JSON.parse(alt);
      etwas = true;
    }
  } catch (e) {
    // an unreadable old value ends the takeover; what was read stays
  }
  themaSetzen(lese('kh-thema', 'auto'));
  if (etwas) {
    Object.assign(GERAET, gesammelt);
    geraetSenden(gesammelt);
  }
  const zu = lese('kh-zu', null);
  S.zu = zu && typeof zu === 'object' ? zu : { zurueckgestellt: true };
}

function themaSetzen(t) {
  const wurzel = document.documentElement;
  if (t === 'hell') wurzel.setAttribute('data-theme', 'light');
  else if (t === 'dunkel') wurzel.setAttribute('data-theme', 'dark');
  else wurzel.removeAttribute('data-theme');
  try {
    localStorage.setItem('kh-thema', t);
  } catch (e) {
    // storage may be unavailable
  }
}

let toastUhr = null;
let toastWartet = null;

// The user's keys and presses so far, and their count when the standing error was shown.
let eingaben = 0;
let eingabenBeimFehler = 0;
for (const art of ['keydown', 'pointerdown']) window.addEventListener(art, () => { eingaben++; }, true);

// An error stays readable while the user has not acted since: a plain message that comes meanwhile
// (from an action already on its way) follows it. Once the user has acted again, the messages of
// what they did replace the error at once.
function toast(text, aktion, fn, istFehler) {
  const alt = $('#toast');
  if (alt && alt.classList.contains('fehler') && !istFehler && eingaben === eingabenBeimFehler) {
    toastWartet = [text, aktion, fn];
    return;
  }
  if (istFehler) eingabenBeimFehler = eingaben;
  else toastWartet = null;
  if (alt) alt.remove();
  clearTimeout(toastUhr);
  const t = document.createElement('div');
  t.id = 'toast';
  t.setAttribute('role', istFehler ? 'alert' : 'status');
  if (istFehler) t.className = 'fehler';
  const satz = document.createElement('span');
  satz.textContent = text;
  t.append(satz);
  if (aktion) {
    const knopf = document.createElement('button');
    knopf.type = 'button';
    knopf.textContent = aktion;
    knopf.addEventListener('click', () => {
      t.remove();
      clearTimeout(toastUhr);
      if (fn) fn();
      if (istFehler) toastFolgt();
    });
    t.append(knopf);
  }
  document.body.append(t);
  toastUhr = setTimeout(() => {
    t.remove();
    if (istFehler) toastFolgt();
  }, istFehler ? 7000 : 5000);
  toastFesthalten(t, istFehler);
}

// A message stays while the pointer or the focus is on it and runs its full time again after;
// its action hands the focus back to where it came from, since the message goes with the click.
function toastFesthalten(t, istFehler) {
  let vorher = null;
  const halten = () => clearTimeout(toastUhr);
  const weiter = () => {
    if (!t.isConnected) return;
    clearTimeout(toastUhr);
    toastUhr = setTimeout(() => {
      t.remove();
      if (istFehler) toastFolgt();
    }, istFehler ? 7000 : 5000);
  };
  t.addEventListener('pointerenter', halten);
  t.addEventListener('pointerleave', () => {
    if (!t.contains(document.activeElement)) weiter();
  });
  t.addEventListener('focusin', (ev) => {
    if (ev.relatedTarget && !t.contains(ev.relatedTarget)) vorher = ev.relatedTarget;
    halten();
  });
  t.addEventListener('focusout', (ev) => {
    if (!t.contains(ev.relatedTarget)) weiter();
  });
  t.addEventListener('click', () => {
    if (t.contains(document.activeElement) && vorher && vorher.isConnected) vorher.focus({ preventScroll: true });
  }, true);
  const knopf = t.querySelector('button');
  if (knopf && knopf.textContent === 'Rückgängig') {
    knopf.setAttribute('aria-keyshortcuts', MAC ? 'Meta+Z' : 'Control+Z');
    knopf.title = `Rückgängig (${MAC ? '⌘Z' : 'Strg+Z'})`;
    // Shown (and read with the message) after the button, outside the message's text.
    t.dataset.taste = MAC ? '⌘Z' : 'Strg+Z';
  }
}

// The key an event stands for. WebKitGTK names some keys "Unidentified" (Shift+Tab comes so, with
// the code "Tab"): then the key's place tells it, for the keys whose place names them on every
// layout. Letters and signs are left alone: their place differs from layout to layout.
const TASTEN_NACH_ORT = new Map([
  ...['Tab', 'Enter', 'Escape', 'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'PageDown',
    'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].map((k) => [k, k]),
  ['NumpadEnter', 'Enter'], ['Space', ' '],
]);

function taste(ev) {
  if (ev.key && ev.key !== 'Unidentified') return ev.key;
  return TASTEN_NACH_ORT.get(ev.code) || 'Unidentified';
}

// Ctrl+Z (⌘Z on a Mac) outside a text field takes back what the standing message offers to undo,
// so that a keyboard user need not walk the whole list to its button. Without such an offer it
// does nothing: the browser's own undo would silently put back text typed into a field long left
// (the search), and so would its redo. Inside a text field both stay the field's own. Answers
// whether the key was taken.
function toastTaste(ev) {
  if (!(MAC ? ev.metaKey : ev.ctrlKey) || ev.altKey) return false;
  const k = taste(ev).toLowerCase();
  if (k !== 'z' && !(k === 'y' && !MAC && !ev.shiftKey)) return false;
  const zurueck = k === 'z' && !ev.shiftKey;
  if (eigenesRueckgaengig(document.activeElement)) return false;
  ev.preventDefault();
  const knopf = zurueck && $('#toast button[aria-keyshortcuts]');
  if (knopf) knopf.click();
  return true;
}

// A field that keeps its own undo history: one that takes typed text.
const TEXTARTEN = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number']);

function eigenesRueckgaengig(el) {
  if (!el || !el.matches) return false;
  if (el.isContentEditable || el.matches('textarea')) return true;
  return el.matches('input') && TEXTARTEN.has(el.type);
}

function toastFolgt() {
  const w = toastWartet;
  toastWartet = null;
  if (w && !$('#toast')) toast(...w);
}

// Changes on their way, by action and entry, and until when each is held: while one is on its
// way, and for EINE_ABSICHT_MS after it began, the same action sends nothing again (a double-click,
// two quick clicks on a control the answer has already redrawn, a second Enter). Longer than any
// double-click time, and as long as the completion of a row plays.
const EINE_ABSICHT_MS = 700;
const unterwegs = new Set();
const gehaltenBis = new Map();

function laeuft(schluessel) {
  if (unterwegs.has(schluessel)) return true;
  const bis = gehaltenBis.get(schluessel);
  if (bis === undefined) return false;
  if (performance.now() < bis) return true;
  gehaltenBis.delete(schluessel);
  return false;
}

function halten(schluessel, ms) {
  const bis = performance.now() + ms;
  gehaltenBis.set(schluessel, Math.max(bis, gehaltenBis.get(schluessel) || 0));
}

// Keys let go while their action was still on its way: no hold follows its end.
const freigegeben = new Set();

// Ends the hold of a key at once, and the one its action would set after its end: what it held
// against was taken back.
function freigeben(schluessel) {
  gehaltenBis.delete(schluessel);
  if (unterwegs.has(schluessel)) freigegeben.add(schluessel);
}

// Runs fn unless the same key is still held; answers fn's result, or undefined when skipped.
// danach: how long the key stays held after fn has succeeded (its result is then on screen).
async function einmal(schluessel, fn, danach = 0) {
  if (laeuft(schluessel)) return undefined;
  unterwegs.add(schluessel);
  halten(schluessel, EINE_ABSICHT_MS);
  try {
    const wert = await fn();
    if (danach && !freigegeben.has(schluessel)) halten(schluessel, danach);
    return wert;
  } finally {
    unterwegs.delete(schluessel);
    freigegeben.delete(schluessel);
  }
}

// The second click of a double-click whose first click made its target leave the page (a closed
// popover or message, a redrawn row or pane) lands on what only moved under the pointer: it does
// nothing. The browser counts the clicks of a double-click by time and place, as the system does.
let letzterKlick = null;

function nachklickSchlucken(ev) {
  const vorher = letzterKlick;
  if (ev.detail >= 2 && vorher && !vorher.isConnected) {
    ev.preventDefault();
    ev.stopImmediatePropagation();
    return;
  }
  letzterKlick = ev.target;
}

window.addEventListener('click', nachklickSchlucken, true);

// A click lands only where the user aimed: when a list or the pane's rows are drawn anew, what
// lay under a resting pointer may slide away and another row, box or button take its place (a
// completed row leaves, the next one moves up). For UMBAU_RUHE_MS after such a redraw, while the
// pointer has not moved, a click on a row (or anything in the list) other than the one under the
// pointer before the redraw does nothing. Moving the pointer, the wheel or a key ends this at once.
// A redraw that follows a key (an undo by Ctrl+Z, an entry added with Enter) is the keyboard's:
// what the pointer rests on then was never aimed at, so until the pointer is used again no redraw
// is recorded, and a click on the row a key brought back acts on it.
const UMBAU_RUHE_MS = 1000;
let zeiger = null; // the pointer's last place in the window, null when unknown
let umbau = null; // { zeit, schluessel }: the last redraw and what was under the pointer before it
let nachTaste = false; // a key was pressed since the pointer was last moved or pressed

// What a click on el would act on, the same in every drawing: a row by its entry and button, a
// group head by its group, another control by its data attributes.
function klickSchluessel(el) {
  if (!el || !el.closest) return '';
  const zeile = el.closest('.zeile');
  const knopf = el.closest('button, a, input, select, label, [data-a], [data-nav]');
  if (zeile) {
    const a = knopf && zeile.contains(knopf) ? knopf.dataset.a || knopf.localName : '';
    return `${zeile.closest('#detail') ? 'd' : 'l'}${zeile.dataset.id}:${a}`;
  }
  if (!knopf) return '';
  const daten = Array.from(knopf.attributes).filter((x) => x.name.startsWith('data-') || x.name === 'id');
  return knopf.localName + daten.map((x) => `[${x.name}=${x.value}]`).join('');
}

// Called right before rows are drawn anew. Redraws in quick succession keep what lay under the
// pointer before the first of them.
function umbauMerken() {
  if (!zeiger || nachTaste) return;
  const jetzt = performance.now();
  if (umbau && jetzt - umbau.zeit < UMBAU_RUHE_MS) {
    umbau.zeit = jetzt;
    return;
  }
  umbau = { zeit: jetzt, schluessel: klickSchluessel(document.elementFromPoint(zeiger.x, zeiger.y)) };
}

// A finger is the pointer too: lifted, it is where it last touched, and the next tap there within
// a finger's breadth is a tap at the same spot (no finger lands twice on the same pixel).
const FINGER_PX = 10;
const finger = (ev) => ev.pointerType === 'touch' || ev.pointerType === 'pen';

function zeigerBewegt(ev) {
  if (ev.type === 'pointerdown') nachTaste = false;
  const spiel = finger(ev) && ev.type === 'pointerdown' ? FINGER_PX : 0;
  if (zeiger && Math.abs(zeiger.x - ev.clientX) <= spiel && Math.abs(zeiger.y - ev.clientY) <= spiel) return;
  zeiger = { x: ev.clientX, y: ev.clientY };
  umbau = null;
  nachTaste = false;
}

function zeigerWeg(ev) {
  if (finger(ev)) return;
  zeiger = null;
  umbau = null;
}

function verrutschtSchlucken(ev) {
  const u = umbau;
  if (!u || !ev.isTrusted || ev.detail === 0) return;
  if (performance.now() - u.zeit >= UMBAU_RUHE_MS) {
    umbau = null;
    return;
  }
  if (!ev.target.closest || !ev.target.closest('#liste, #detail .zeile')) return;
  if (klickSchluessel(ev.target) === u.schluessel) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
}

window.addEventListener('pointermove', zeigerBewegt, { capture: true, passive: true });
window.addEventListener('pointerdown', zeigerBewegt, { capture: true, passive: true });
window.addEventListener('wheel', () => { umbau = null; }, { capture: true, passive: true });
window.addEventListener('keydown', () => {
  umbau = null;
  nachTaste = true;
}, { capture: true, passive: true });
document.documentElement.addEventListener('pointerleave', zeigerWeg);
window.addEventListener('click', verrutschtSchlucken, true);

function fehler(e) {
  toast(e && e.message ? e.message : String(e), null, null, true);
}

function hilfe(text) {
  return `<button type="button" class="hilfe" title="${esc(text)}" aria-label="Hilfe: ${esc(text)}" data-hilfe="${esc(text)}">?</button>`;
}

function schliessePop() {
  $$('.pop').forEach((p) => p.remove());
  $$('[aria-haspopup][aria-expanded="true"]').forEach((b) => b.setAttribute('aria-expanded', 'false'));
}

// A popover as a menu of its [role=menuitem] buttons, with the field `feld` (if any) as its last
// stop: arrow keys move among them all (not inside the field, whose arrows are its own); Home and
// End go to the first and the last item, never into the field; Escape closes it and gives the
// focus back to its button; Tab closes it and goes on from the button.
function menueFuehren(pop, knopf, feld) {
  knopf.setAttribute('aria-expanded', 'true');
  // A chosen item goes with the menu: its button keeps the focus meanwhile.
  pop.addEventListener('click', (ev) => {
    if (ev.target.closest('[role="menuitem"]') && pop.contains(document.activeElement)) knopf.focus({ preventScroll: true });
  }, true);
  pop.addEventListener('keydown', (ev) => {
    const items = $$('[role="menuitem"]', pop);
    const stopps = items.concat(feld ? [feld] : []);
    const i = stopps.indexOf(document.activeElement);
    const k = taste(ev);
    if (k === 'Escape' || k === 'Tab') {
      if (k === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
      }
      schliessePop();
      knopf.focus();
      return;
    }
    if (ev.target === feld) return;
    const ziel = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: items.length - 1 }[k];
    if (ziel === undefined || !items.length) return;
    ev.preventDefault();
    stopps[(ziel + stopps.length) % stopps.length].focus();
  });
}

// What may take the keyboard focus inside wurzel, in order (shown and not disabled).
function fokussierbare(wurzel) {
  const wahl = 'a[href], button, input, select, textarea, [tabindex]';
  return $$(wahl, wurzel).filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0
    && window.getComputedStyle(el).visibility !== 'hidden');
}

// Tab and Shift+Tab go round inside an open sheet instead of leaving it for the page behind.
function tabFangen(ev, wurzel) {
  if (taste(ev) !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const liste = fokussierbare(wurzel);
  if (!liste.length) return;
  const i = liste.indexOf(document.activeElement);
  if (ev.shiftKey && i <= 0) {
    ev.preventDefault();
    liste[liste.length - 1].focus();
  } else if (!ev.shiftKey && (i === -1 || i === liste.length - 1)) {
    ev.preventDefault();
    liste[0].focus();
  }
}

// An open question (a popover dialog such as the date question) or the settings sheet holds the
// keyboard: what lies outside it can neither take the focus nor a key that acts (Enter, Space).
// The message stays reachable: it lies over everything. A focus that went out anyway (a Tab the
// trap did not know) goes back to where it came from in the sheet, else to its first stop.
function offenesBlatt() {
  return $('.pop[role="dialog"]') || $('.overlay [aria-modal="true"]');
}

const imBlatt = (blatt, el) => !!(el && el.closest && (blatt.contains(el) || el.closest('#toast')));

function insBlatt(blatt, von) {
  const ziel = von && blatt.contains(von) ? von : fokussierbare(blatt)[0];
  if (ziel) ziel.focus({ preventScroll: true });
}

function blattFokusHalten(ev) {
  const blatt = offenesBlatt();
  if (blatt && !imBlatt(blatt, ev.target)) insBlatt(blatt, ev.relatedTarget);
}

function blattTasteHalten(ev) {
  const blatt = offenesBlatt();
  const k = taste(ev);
  if (!blatt || imBlatt(blatt, document.activeElement) || (k !== 'Enter' && k !== ' ')) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  insBlatt(blatt, null);
}

document.addEventListener('focusin', blattFokusHalten, true);
window.addEventListener('keydown', blattTasteHalten, true);

// A selector that finds the focused element inside wurzel again after wurzel is redrawn, built
// from its data attributes; null when the focus is elsewhere or the element has none.
function fokusSchluessel(wurzel) {
  const f = document.activeElement;
  if (!f || f === wurzel || !wurzel.contains(f)) return null;
  const teile = Array.from(f.attributes).filter((a) => a.name.startsWith('data-'))
    .map((a) => `[${a.name}="${window.CSS.escape(a.value)}"]`);
  return teile.length ? f.localName + teile.join('') : null;
}

function fokusWieder(wurzel, schluessel) {
  const el = schluessel && wurzel.querySelector(schluessel);
  if (el && el !== document.activeElement) el.focus({ preventScroll: true });
}

function platziere(pop, anker) {
  const a = anker.getBoundingClientRect();
  const h = pop.offsetHeight;
  const b = pop.offsetWidth;
  pop.style.top = `${Math.min(a.bottom + 6, window.innerHeight - h - 12)}px`;
  pop.style.left = `${Math.max(12, Math.min(a.right - b, window.innerWidth - b - 12))}px`;
  const erster = pop.querySelector('button');
  if (erster) erster.focus();
}

async function stammdaten() {
  const [kategorien, personen, status] = await Promise.all([
    api('GET', '/api/kategorien'),
    api('GET', '/api/personen'),
    api('GET', '/api/status'),
  ]);
  S.kategorien = kategorien || [];
  S.personen = personen || [];
  S.heute = status ? status.heute : S.heute;
}

// After a failed change: shows the error and reloads the master data. When that fails too, the
// page keeps the last known state and the next load tries again.
async function fehlerUndStammdaten(e) {
  fehler(e);
  try {
    await stammdaten();
  } catch (e2) {
    // the last known state stays
  }
}

let ladeNummer = 0;
// Changes sent so far, and the list query of the entries in S.eintraege.
let aenderungen = 0;
let geladeneAbfrage = null;

function listenAbfrage(werte) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(werte)) if (v !== null && v !== undefined && v !== '') q.set(k, v);
  return `/api/eintraege?${q}`;
}

function aktuelleAbfrage() {
  return listenAbfrage({ ansicht: S.ansicht, suche: S.suche, kategorie: S.kategorie, person: S.person });
}

// Whether S.eintraege holds the answer to the query that view and filters ask for now.
function listeZurAbfrage() {
  return aktuelleAbfrage() === geladeneAbfrage;
}

// Sends the requests of a load; laden() draws their answers. Answers fetched ahead (while an
// animation plays) are drawn only when no change was sent and the query stayed the same since.
//
// A list that replaces another (the first load, another view or filter) is shown from its first
// rows as soon as they are in, together with the counters; a list reloaded in place is not, so
// that its rows do not shrink to a first screen and back.
function ladenHolen() {
  const suche = S.suche;
  const abfrage = aktuelleAbfrage();
  let ersteZeilen;
  const erste = new Promise((r) => {
    ersteZeilen = r;
  });
  const zaehler = api('GET', '/api/zaehler');
  const anfragen = [listeLesen(abfrage, vorschauZuKurz, ersteZeilen), zaehler];
  if (suche) {
    for (const a of ['offen', 'pausiert', 'erledigt'])
      anfragen.push(api('GET', listenAbfrage({ ansicht: a, suche })).catch(() => []));
  }
  const antworten = Promise.all(anfragen);
  antworten.catch(() => {}); // a load fetched ahead and not used reports nothing
  const vorschau = Promise.all([erste, zaehler]).then(([zeilen, z]) => (zeilen ? { zeilen, zaehler: z } : null), () => null);
  const geholt = { abfrage, suche, stand: aenderungen, antworten, vorschau, fertig: false };
  const fertig = () => {
    geholt.fertig = true;
  };
  antworten.then(fertig, fertig);
  return geholt;
}

// Draws the first rows of a list that replaces another while the rest is on its way.
async function vorschauZeigen(geholt, nummer) {
  if (geholt.fertig || geholt.suche || geholt.abfrage === geladeneAbfrage) return false;
  const v = await Promise.race([geholt.vorschau, geholt.antworten.then(() => null, () => null)]);
  if (!v || geholt.fertig || nummer !== ladeNummer || geholt.abfrage !== aktuelleAbfrage()) return false;
  const vorher = [S.eintraege, S.zaehler];
  S.eintraege = v.zeilen;
  S.zaehler = v.zaehler || {};
  if (!zeichneVorschau()) {
    [S.eintraege, S.zaehler] = vorher;
    return false;
  }
  zeichneNav();
  zeichneChips();
  return true;
}

async function laden(vorab) {
  const nummer = ++ladeNummer;
  const frisch = vorab && vorab.stand === aenderungen && vorab.abfrage === aktuelleAbfrage();
  const geholt = frisch ? vorab : ladenHolen();
  const vorschau = await vorschauZeigen(geholt, nummer);
  const suche = geholt.suche;
  // A list that breaks off after its first rows were drawn leaves none of them standing.
  const [liste, zaehler, offen, pausiert, erledigt] = await geholt.antworten.catch((e) => {
    if (vorschau && nummer === ladeNummer) {
      S.eintraege = [];
      zeichneAbbruch();
    }
    throw e;
  });
  // A newer load has started meanwhile: its answer is the one to show.
  if (nummer !== ladeNummer) return;
  geladeneAbfrage = geholt.abfrage;
  S.eintraege = liste || [];
  S.zaehler = zaehler || {};
  S.anderswo = suche ? { suche, offen: offen || [], pausiert: pausiert || [], erledigt: erledigt || [] } : null;
  zeichneNav();
  zeichneChips();
  zeichneListe();
}

function zeigtDetail(id) {
  const d = S.detail;
  if (!d || id == null) return false;
  return d.id === id || d.eltern_id === id || (d.unterpunkte || []).some((u) => u.id === id);
}

async function nachAenderung(id, vorab) {
  await laden(vorab);
  if (zeigtDetail(id)) await detailNeuLaden();
}

let weckUhr = null;

function abgleichWecken() {
  clearTimeout(weckUhr);
  weckUhr = setTimeout(() => {
    fetch('/api/abgleich/jetzt', { method: 'POST' })
      .then((r) => {
        if (r.ok) setTimeout(abgleichPruefen, 1500);
      })
      .catch(() => {});
  }, 800);
}

let abgleichStand = null;

async function abgleichPruefen() {
  let z;
  try {
    z = await api('GET', '/api/abgleich');
  } catch (e) {
    return;
  }
  S.abgleich = z;
  const stand = z ? z.eingelesen : null;
  if (abgleichStand !== null && stand !== abgleichStand) {
    try {
      await stammdaten();
      await laden();
    } catch (e) {
      // the next poll tries again
    }
    if (S.detail && !fokusImDetail()) await detailNeuLaden();
  }
  abgleichStand = stand;
  abgleichGezeigt();
}

function fokusImDetail() {
  const f = document.activeElement;
  return !!(f && f.closest('#detail') && f.matches('input, textarea, select'));
}

async function widgetOeffnen() {
  try {
    const r = await fetch('/api/widget/oeffnen', { method: 'POST' });
    if (!r.ok) return;
    const id = await r.json();
    if (typeof id === 'number') oeffne(id);
  } catch (e) {
    // no widget request
  }
}

export {
  taste, api, lese, merke, geraetLaden, themaSetzen, toast, toastTaste, fehler, laeuft, einmal, freigeben, umbauMerken, hilfe, schliessePop, menueFuehren,
  offenesBlatt, tabFangen, fokusSchluessel, fokusWieder, platziere, stammdaten,
  fehlerUndStammdaten, laden, ladenHolen, listeZurAbfrage, nachAenderung, abgleichWecken, abgleichPruefen, widgetOeffnen
};
