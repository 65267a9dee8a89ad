// What the controls of the detail pane do. One set of handlers on the pane serves every drawing.

function ivRegel(iv, aenderung) {
  return {
    anzahl: iv.anzahl,
    einheit: iv.einheit,
    berechnung: iv.berechnung,
    saisonpause: iv.saisonpause || null,
    pausiert: !!iv.pausiert,
    ...aenderung,
  };
}

function ivAendern(aenderung) {
  const d = S.detail;
  if (!d || !d.intervall) return;
  speichere({ intervall: ivRegel(d.intervall, aenderung) }, true);
}

// The count saves 700 ms after the last input or at once on change, without redraw, so that
// clicks on the field's arrows that come while saving are not lost. The field then shows the count
// that is stored (1 to 999); an emptied field waits while it is still being typed in.
let anzahlUhr = null;

function anzahlJetzt(getippt) {
  clearTimeout(anzahlUhr);
  anzahlUhr = null;
  const el = $('#dAnzahl');
  const d = S.detail;
  if (!el || !d || !d.intervall) return;
  if (getippt === true && el.value.trim() === '') return;
  let n = parseInt(el.value, 10);
  if (!Number.isFinite(n)) n = 1;
  n = Math.min(999, Math.max(1, n));
  if (el.value !== String(n)) el.value = String(n);
  if (n === d.intervall.anzahl) return;
  const iv = ivRegel(d.intervall, { anzahl: n });
  speichere({ intervall: iv }, false);
  const text = $('#dIvText');
  if (text) text.textContent = ivText(iv);
}

// A count typed but not yet saved goes out now.
function anzahlSichern() {
  if (anzahlUhr) anzahlJetzt();
}

// A button's route: a second click while the first is on its way sends nothing.
async function detailRoute(pfad, body, text) {
  const d = S.detail;
  if (!d) return;
  await einmal(`${pfad}:${d.id}`, () => detailSenden(d, pfad, body, text));
}

async function detailSenden(d, pfad, body, text) {
  try {
    await api('POST', `/api/eintraege/${d.id}/${pfad}`, body);
    if (text) toast(text);
    await nachAenderung(d.id);
  } catch (e) {
    fehler(e);
    await ladeDetail(d.id, true);
  }
}

// A date picked in the field always goes out: the newest choice is the one that counts.
function ausblendenBis(bis) {
  const d = S.detail;
  if (d) detailSenden(d, 'zurueckstellen', { bis }, null);
}

async function detailErledigen() {
  const d = S.detail;
  if (!d) return;
  const eingabe = {};
  if (!$('#dErlForm').hidden) {
    const tag = datumIm($('#dErlDatum'));
    if (!tag.gueltig) {
      toast(tag.fehler, null, null, true);
      $('#dErlDatum').focus();
      return;
    }
    eingabe.datum = tag.iso;
    eingabe.person_id = $('#dErlPerson').value ? Number($('#dErlPerson').value) : null;
    eingabe.notiz = $('#dErlNotiz').value;
    // The form is used up: the reload after the completion draws it closed and empty.
    if ($('#dErlForm').contains(document.activeElement)) $('#detail [data-d="erledigen"]').focus({ preventScroll: true });
  }
  const feld = $('#dWert');
  if (feld) {
    const w = leseZahl(feld.value);
    if (Number.isNaN(w)) {
      toast('Bitte eine Zahl eingeben, z. B. 12,4', null, null, true);
      feld.focus();
      return;
    }
    eingabe.wert = w;
  }
  try {
    await erledige(d.id, eingabe);
  } catch (e) {
    fehler(e);
  }
  abschlussFokus(d.id);
}

// The focus stays in the pane: where the completed control is gone (a one-off entry now done),
// it goes to what stands in its place ("Zurücknehmen"), never to the page.
function abschlussFokus(id) {
  const f = document.activeElement;
  if (f && f !== document.body) return;
  const knopf = S.detail && S.detail.id === id ? $('#detail .dabschluss button') : null;
  if (knopf) knopf.focus({ preventScroll: true });
}

async function inDenPapierkorb() {
  const d = S.detail;
  if (!d) return;
  const id = d.id;
  const weg = await einmal(`papierkorb:${id}`, async () => {
    try {
      await api('DELETE', `/api/eintraege/${id}`);
      return true;
    } catch (e) {
      fehler(e);
      return false;
    }
  });
  if (!weg) return;
  schliesseDetail();
  laden().catch(fehler);
  toast('In den Papierkorb verschoben', 'Rückgängig', () => einmal(`wiederherstellen:${id}`, async () => {
    try {
      await api('POST', `/api/eintraege/${id}/wiederherstellen`);
      await laden();
      await oeffne(id);
    } catch (e) {
      fehler(e);
    }
  }));
}

function wiederholenUmschalten() {
  const d = S.detail;
  if (d.intervall) {
    speichere({ intervall: null }, true);
    return;
  }
  const patch = { intervall: { anzahl: 1, einheit: 'monate', berechnung: 'fix_ab_faelligkeit', saisonpause: null, pausiert: false } };
  if (!d.faellig) patch.faellig = S.heute;
  speichere(patch, true);
}

async function prioritaetSetzen(p) {
  const d = S.detail;
  if (d.prioritaet === p) return;
  const mitUnter = (Number(d.unterpunkte_offen) || 0) > 0;
  const gut = await speichere({ prioritaet: p }, true);
  if (gut && mitUnter) toast(`Auch die Unterpunkte sind jetzt „${p}“`);
}

function bestellungAusFeldern(status) {
  const b = S.detail.bestellung || {};
  const wert = (id) => ($(id) ? $(id).value : '');
  // A date field whose text names no possible date keeps the date it had.
  const datum = (id, alt) => {
    const tag = $(id) ? datumIm($(id)) : { gueltig: false };
    return tag.gueltig ? tag.iso : alt ?? null;
  };
  let preis = leseZahl(wert('#dPreis'));
  if (Number.isNaN(preis)) preis = b.preis ?? null;
  return {
    status: status || b.status || 'bestellt',
    verlauf: b.verlauf || [],
    haendler: wert('#dHaendler'),
    nummer: wert('#dNummer'),
    preis,
    sendung: wert('#dSendung'),
    rueckgabe_bis: datum('#dRueckgabe', b.rueckgabe_bis),
    garantie_bis: datum('#dGarantie', b.garantie_bis),
  };
}

async function bestellStand(status) {
  const d = S.detail;
  const id = d.id;
  const gut = await speichere({ bestellung: bestellungAusFeldern(status) }, true);
  if (!gut || status !== 'zugestellt') return;
  const b = S.detail && S.detail.id === id ? S.detail.bestellung : null;
  const rueckgabe = b && b.rueckgabe_bis ? ` · Rückgabe bis ${datumLang(b.rueckgabe_bis)}` : '';
  toast(`Zugestellt${rueckgabe}`, 'Erledigen', () => erledige(id, {}).catch(fehler));
}

// The measurement's name and unit are saved without redraw; the completion box above shows them at once.
function messungBenennen() {
  const messwert = { name: $('#dMessName').value.trim() || 'Wert', einheit: $('#dMessEinheit').value.trim() };
  speichere({ messwert }, false);
  const name = $('#detail .wertzelle .dlabel');
  const einheit = $('#detail .wertzelle .einheit');
  if (name) name.textContent = messwert.name;
  if (einheit) einheit.textContent = messwert.einheit;
}

function oeffnenErneuern(huelle, adresse, label) {
  const el = $(huelle);
  if (el) el.innerHTML = /^https?:\/\//i.test(adresse || '') ? oeffnenKnopf(adresse, label) : '';
}

async function hinzufuegen(was) {
  const d = S.detail;
  if (was === 'zu' || was === 'link') {
    S.extra = { ...S.extra, [was]: d.id };
    zeichneDetail();
    const feld = was === 'zu' ? $('#dZu') : $('#dLink');
    if (!feld) return;
    // Typed or picked: the calendar beside the field opens on a click, never by itself, as an
    // engine's picker that opens on its own takes the keys meant for the field.
    feld.focus();
  } else if (was === 'saison') ivAendern({ saisonpause: { von_monat: 11, bis_monat: 3 } });
  else if (was === 'pause') detailRoute('pausieren', undefined, 'Intervall pausiert');
  else if (was === 'wert') {
    if (await speichere({ messwert: { name: 'Wert', einheit: '' } }, true)) {
      const name = $('#dMessName');
      if (name) { name.focus(); name.select(); }
    }
  } else if (was === 'bestellung') {
    if (await speichere({ bestellung: { status: 'bestellt', haendler: domainVon(d.link || '') } }, true)) {
      const f = $('#dProdukt');
      if (f) f.focus();
    }
  }
}

async function unterpunktAnlegen(feld) {
  const d = S.detail;
  const titel = feld.value.trim();
  if (!d || !titel) return;
  // Emptied as it goes out, like quick add: a second Enter sends nothing, what is typed next is new.
  feld.value = '';
  try {
    await api('POST', '/api/eintraege', { titel, eltern_id: d.id, kategorie_id: d.kategorie_id ?? null, person_id: d.person_id ?? null });
  } catch (e) {
    if (feld.isConnected && !feld.value.trim()) feld.value = titel;
    fehler(e);
    return;
  }
  laden().catch(fehler);
  await ladeDetail(d.id, true);
  const neu = $('#dNeuUnter');
  if (neu) neu.focus();
}

function beschreibungBearbeiten() {
  const block = $('#detail .dbeschr');
  const feld = $('#dBeschreibung');
  if (!block || !feld || feld.disabled) return;
  block.hidden = true;
  feld.hidden = false;
  anpassen(feld);
  feld.focus();
  feld.setSelectionRange(feld.value.length, feld.value.length);
}

function beschreibungZeigen(feld) {
  if (!feld.value.trim() || !feld.isConnected) return;
  let block = feld.parentElement.querySelector('.dbeschr');
  if (!block) {
    block = document.createElement('div');
    block.className = 'dbeschr';
    block.setAttribute('role', 'button');
    block.tabIndex = 0;
    block.setAttribute('aria-label', 'Beschreibung bearbeiten');
    feld.before(block);
  }
  block.innerHTML = textHtml(feld.value);
  block.hidden = false;
  feld.hidden = true;
}

function textGeaendert(el) {
  const d = S.detail;
  const key = DETAIL_TEXTE[el.id];
  const wert = textWert(key, el);
  if (key === 'titel' && !wert) {
    el.value = d.titel;
    anpassen(el);
    return;
  }
  if ((wert ?? '') === (d[key] ?? '')) return;
  speichere({ [key]: wert }, false);
  if (key === 'link') oeffnenErneuern('#dLinkAuf', wert, 'Link öffnen');
}

function detailGeaendert(ev) {
  const el = ev.target;
  const d = S.detail;
  if (!d || !el.id) return;
  // A field that goes away with the entry it belongs to reports its change late, when the pane
  // already holds the next entry; its text was sent with the pending edits before that entry loaded.
  const koerper = el.closest('.dkoerper');
  if (!koerper || Number(koerper.dataset.eintrag) !== d.id) return;
  if (DETAIL_TEXTE[el.id]) {
    textGeaendert(el);
    return;
  }
  const v = el.classList.contains('datum') ? el.dataset.iso : el.value;
  const id = (x) => (x === '' ? null : Number(x));
  switch (el.id) {
    case 'dFaellig': speichere({ faellig: v || null }, true); break;
    case 'dZu': ausblendenBis(v || null); break;
    case 'dAnzahl': anzahlJetzt(); break;
    case 'dEinheit': ivAendern({ einheit: v }); break;
    case 'dPauseVon':
    case 'dPauseBis': {
      const p = d.intervall && d.intervall.saisonpause;
      if (!p) break;
      ivAendern({ saisonpause: el.id === 'dPauseVon' ? { von_monat: Number(v), bis_monat: p.bis_monat } : { von_monat: p.von_monat, bis_monat: Number(v) } });
      break;
    }
    case 'dKat': speichere({ kategorie_id: id(v) }, true); break;
    case 'dPerson': speichere({ person_id: id(v) }, true); break;
    case 'dMessName':
    case 'dMessEinheit':
      messungBenennen();
      break;
    case 'dProdukt': {
      const link = v.trim() || null;
      const haendler = $('#dHaendler');
      if (haendler && !haendler.value.trim() && link) haendler.value = domainVon(link);
      speichere({ link, bestellung: bestellungAusFeldern() }, false);
      oeffnenErneuern('#dProduktAuf', link, 'Produkt öffnen');
      break;
    }
    case 'dPreis': {
      const b = bestellungAusFeldern();
      el.value = b.preis != null ? FMT_PREIS.format(b.preis) : '';
      speichere({ bestellung: b }, false);
      break;
    }
    case 'dHaendler':
    case 'dNummer':
    case 'dSendung':
      speichere({ bestellung: bestellungAusFeldern() }, false);
      if (el.id === 'dSendung') oeffnenErneuern('#dSendungAuf', v.trim(), 'Sendung verfolgen');
      break;
    case 'dRueckgabe':
    case 'dGarantie': speichere({ bestellung: bestellungAusFeldern() }, true); break;
    default: break;
  }
}

function detailKlick(ev) {
  const d = S.detail;
  const ziel = ev.target;
  if (!d || ziel.closest('.zeile') || ziel.closest('[data-detail="zu"]')) return;
  const knopf = ziel.closest('button');
  if (!knopf) {
    const block = ziel.closest('.dbeschr');
    if (block && !ziel.closest('a') && !String(window.getSelection()).trim() && !imKorb(d)) beschreibungBearbeiten();
    return;
  }
  if (knopf.disabled) return;
  // The second of two Enters meant for a completion finds "Zurücknehmen" in the place of "Erledigt":
  // a key (a click without a pointer) takes back only after the completion's moment.
  if (ev.detail === 0 && knopf.dataset.d === 'zuruecknehmen' && laeuft(`erledigen:${d.id}`)) return;
  // One change per intent: a control that sends a change does nothing again for a moment.
  if (NUR_ZEIGEN.has(knopf.dataset.d || knopf.dataset.hinzu)) detailKnopf(knopf, d);
  else einmal(`knopf:${d.id}:${knopf.id}:${JSON.stringify(knopf.dataset)}`, () => detailKnopf(knopf, d));
}

// Controls of the pane that only show or open something.
const NUR_ZEIGEN = new Set(['eltern', 'datumnotiz', 'aus-vorlage', 'zu', 'link', 'verwerfen']);

async function detailKnopf(knopf, d) {
  if (knopf.dataset.schnell) {
    speichere({ faellig: schnellDatum(knopf.dataset.schnell) }, true);
    return;
  }
  if (knopf.dataset.berechnung) {
    if (knopf.getAttribute('aria-pressed') !== 'true') ivAendern({ berechnung: knopf.dataset.berechnung });
    return;
  }
  if (knopf.dataset.prio) {
    prioritaetSetzen(knopf.dataset.prio);
    return;
  }
  if (knopf.dataset.best) {
    bestellStand(knopf.dataset.best);
    return;
  }
  if (knopf.dataset.hinzu) {
    hinzufuegen(knopf.dataset.hinzu);
    return;
  }
  if (knopf.id === 'dWdh') wiederholenUmschalten();
  else if (knopf.id === 'dMessSchalter') speichere({ messwert: null }, true);
  else if (knopf.id === 'dBestSchalter') speichere({ bestellung: null }, true);
  switch (knopf.dataset.d) {
    case 'eltern': if (d.eltern_id != null) oeffne(d.eltern_id); break;
    case 'papierkorb': inDenPapierkorb(); break;
    case 'erledigen': detailErledigen(); break;
    case 'datumnotiz': {
      const form = $('#dErlForm');
      form.hidden = !form.hidden;
      knopf.setAttribute('aria-expanded', String(!form.hidden));
      break;
    }
    case 'zuruecknehmen':
    case 'letzte-zurueck': zuruecknehmen(d.id); break;
    case 'wiederherstellen': detailRoute('wiederherstellen', undefined, 'Wiederhergestellt'); break;
    case 'verwerfen': gehaltenVerwerfen(knopf.dataset.key); break;
    case 'termin-weg': speichere({ faellig: null }, true); break;
    case 'einblenden': detailRoute('zurueckstellen', { bis: null }, null); break;
    case 'saison-weg': ivAendern({ saisonpause: null }); break;
    case 'fortsetzen': detailRoute('fortsetzen', undefined, 'Intervall fortgesetzt'); break;
    case 'als-vorlage': alsVorlageSichern(d); break;
    case 'aus-vorlage': vorlagenMenue(knopf, d); break;
    default: break;
  }
}

function detailTaste(ev) {
  const el = ev.target;
  if (taste(ev) !== 'Enter') return;
  if (el.id === 'dTitel' && !ev.isComposing) {
    ev.preventDefault();
    el.blur();
  } else if (el.id === 'dWert' && !ev.isComposing) {
    ev.preventDefault();
    detailErledigen();
  } else if (el.id === 'dNeuUnter' && !ev.isComposing) {
    ev.preventDefault();
    unterpunktAnlegen(el);
  } else if (el.id === 'dBeschreibung') aufzaehlungWeiter(ev);
  else if (el.matches('.dbeschr') && !(S.detail && imKorb(S.detail))) {
    ev.preventDefault();
    beschreibungBearbeiten();
  }
}

function detailEinrichten() {
  const pane = $('#detail');
  pane.addEventListener('click', detailKlick);
  pane.addEventListener('change', detailGeaendert);
  pane.addEventListener('keydown', detailTaste);
  pane.addEventListener('input', (ev) => {
    const el = ev.target;
    if (el.id === 'dAnzahl') {
      clearTimeout(anzahlUhr);
      anzahlUhr = setTimeout(anzahlJetzt, 700, true);
    } else if (el.matches('textarea.wachsen')) anpassen(el);
  });
  pane.addEventListener('focusout', (ev) => {
    if (ev.target.id === 'dBeschreibung') beschreibungZeigen(ev.target);
  });
}

detailEinrichten();

export { anzahlSichern, bestellungAusFeldern };
