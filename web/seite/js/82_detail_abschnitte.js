// The sections of the detail pane as markup, top to bottom. Every text from the server is escaped.

Object.assign(ICONS, {
  auge: '<path d="M2.5 12s3.5-6.5 9.5-6.5S21.5 12 21.5 12s-3.5 6.5-9.5 6.5S2.5 12 2.5 12z"/><circle cx="12" cy="12" r="2.8"/><path d="M4 20L20 4"/>',
  flocke: '<path d="M12 2v20M3.3 7l17.4 10M3.3 17L20.7 7"/><path d="M9.5 4L12 6l2.5-2M9.5 20l2.5-2 2.5 2"/>',
  kurve: '<path d="M3 18l6-6 4 3 8-9"/><path d="M16 6h5v5"/>',
});

const EINHEIT_WAHL = [['tage', 'Tag(e)'], ['wochen', 'Woche(n)'], ['monate', 'Monat(e)'], ['jahre', 'Jahr(e)']];
const BERECHNUNG_HILFE = {
  fix_ab_faelligkeit: 'Der Termin bleibt im Plan, auch wenn du später erledigst. Beispiel: Prüfung immer am Monatsersten.',
  ab_erledigung: 'Der nächste Termin zählt ab dem Tag, an dem du es wirklich erledigt hast. Beispiel: Filter drei Monate nach dem Tausch.',
};
const FMT_PREIS = new Intl.NumberFormat('de-AT', { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false });
const MINUS = '\u2212';

const istOffen = (d) => d.status === 'offen';
const imKorb = (d) => d.status === 'geloescht';
const ausgeblendet = (d) => d.gruppe === 'zurueckgestellt';
const sel = (bedingung) => (bedingung ? ' selected' : '');

function zeileFeld(label, inhalt, extra = '') {
  return `<div class="dzeile${extra ? ` ${extra}` : ''}"><span class="dlabel">${label}</span><span class="dfeld">${inhalt}</span></div>`;
}

function kreuz(aktion, label) {
  return `<button type="button" class="kreuz" data-d="${aktion}" aria-label="${label}" title="${label}">${ico('cross', 14, 2.2)}</button>`;
}

// A switch; label names it where no <label for> does.
function schalter(id, an, label, extra = '') {
  return `<button type="button" role="switch" class="schalter" id="${id}" aria-checked="${an}"${label ? ` aria-label="${esc(label)}"` : ''}${extra}><span></span></button>`;
}

function oeffnenKnopf(adresse, label) {
  const ziel = sichererLink(adresse);
  return ziel ? `<a class="oeffnen" href="${esc(ziel)}" target="_blank" rel="noopener noreferrer" aria-label="${label}" title="${label}">${ico('link', 15)}</a>` : '';
}

// The people offered: everyone not archived, plus the entry's own person.
function personenWahl(eigene) {
  return S.personen.filter((p) => !p.archiviert || p.id === eigene);
}

function detailKopf(d) {
  const brot = d.eltern_id != null
    ? `<div class="brot">Unterpunkt von <button type="button" class="link" data-d="eltern" data-bleibt>${esc(d.eltern_titel || '')}</button></div>`
    : '<div class="brot"></div>';
  return `<button type="button" class="rund zurueck" data-detail="zu" aria-label="Zurück">${ico('back', 18)}</button>${brot}` +
    (imKorb(d) ? '' : `<button type="button" class="rund" data-d="papierkorb" aria-label="In den Papierkorb" title="In den Papierkorb">${ico('bin', 17)}</button>`) +
    `<button type="button" class="rund" data-detail="zu" aria-label="Schließen" title="Schließen (Esc)">${ico('cross', 17)}</button>`;
}

function detailTitel(d) {
  const teile = [];
  const chip = datumChip(d);
  if (chip) teile.push(chip);
  if (d.faellig && !ausgeblendet(d)) teile.push(`<span class="m">${esc(datumLang(d.faellig))}</span>`);
  if (d.faellig && ausgeblendet(d)) teile.push(`<span class="m">eigentlich ${esc(datumLang(d.faellig))}</span>`);
  if (d.intervall) teile.push(`<span class="m">${mi('repeat', 12)}<span id="dIvText">${esc(ivText(d.intervall))}</span></span>`);
  return `<textarea id="dTitel" class="dtitel wachsen" rows="1" aria-label="Titel">${esc(d.titel)}</textarea>` +
    `<div class="zmeta dstatus">${teile.join('')}</div>`;
}

function detailAbschluss(d) {
  if (imKorb(d))
    return '<div class="dabschluss korb"><span class="dtext">Im Papierkorb</span><button type="button" class="knopf" data-d="wiederherstellen" data-bleibt>Wiederherstellen</button></div>';
  if (d.status === 'erledigt')
    return `<div class="dabschluss fertig"><span class="box voll">${mi('check', 14)}</span><span class="dtext">Erledigt am ${esc(datumLang(d.erledigt_am))}</span><button type="button" class="pill" data-d="zuruecknehmen">Zurücknehmen</button></div>`;
  const wk = !!d.intervall;
  const wert = d.messwert
    ? `<label class="wertzelle"><span class="dlabel">${esc(d.messwert.name)}</span><input id="dWert" type="text" inputmode="decimal" placeholder="${esc(d.letzter_wert != null ? zahl(d.letzter_wert) : 'Wert')}" autocomplete="off"><span class="einheit">${esc(d.messwert.einheit)}</span></label>`
    : '';
  const notiz = wk
    ? `Nächster Termin wird ${d.intervall.berechnung === 'ab_erledigung' ? 'ab heute' : 'nach dem festen Rhythmus'} gesetzt`
    : 'Schließt den Eintrag ab';
  const personen = personenWahl(d.person_id)
    .map((p) => `<option value="${p.id}"${sel(p.id === d.person_id)}>${esc(p.name)}</option>`).join('');
  return `<div class="dabschluss">${wert}<button type="button" class="gross" data-d="erledigen">${ico(wk ? 'repeat' : 'check', 18, 2.4)}${wk ? 'Durchgeführt' : 'Erledigt'}</button>` +
    `<div class="dnotiz">${notiz} · <button type="button" class="link" data-d="datumnotiz" aria-expanded="false">Datum &amp; Notiz</button></div>` +
    '<div class="derlform" id="dErlForm" hidden>' +
    zeileFeld('<label for="dErlDatum">Durchgeführt am</label>', datumsfeld({ id: 'dErlDatum', wert: S.heute || '', max: S.heute || '' })) +
    zeileFeld('<label for="dErlPerson">Von</label>', `<select id="dErlPerson"><option value="">–</option>${personen}</select>`) +
    zeileFeld('<label for="dErlNotiz">Notiz</label>', '<input id="dErlNotiz" type="text" placeholder="z. B. Filter Typ XY verwendet">') +
    '</div></div>';
}

function detailTermin(d) {
  const z = [];
  const offen = istOffen(d);
  const termin = datumsfeld({ id: 'dFaellig', wert: d.faellig || '', label: d.stichtag ? 'Stichtag' : 'Fällig' }) +
    (d.faellig && !d.intervall && !imKorb(d) ? kreuz('termin-weg', 'Termin entfernen') : '');
  z.push(zeileFeld(d.stichtag ? 'Stichtag' : 'Fällig', termin));
  z.push(`<div class="dchips">${SCHNELL.map(([k, l]) => `<button type="button" class="chip" data-schnell="${k}" aria-pressed="${!!d.faellig && d.faellig === schnellDatum(k)}">${l}</button>`).join('')}</div>`);
  if (d.zurueckgestellt_bis || S.extra.zu === d.id) {
    const morgen = isoVon(plusTage(heuteDatum(), 1));
    const feld = datumsfeld({ id: 'dZu', wert: d.zurueckgestellt_bis || '', min: morgen, label: 'Ausblenden bis', aus: !offen }) +
      (d.zurueckgestellt_bis && offen ? kreuz('einblenden', 'Wieder einblenden') : '');
    z.push(zeileFeld(`Ausblenden bis ${hilfe('Nimmt den Eintrag bis zu diesem Tag aus der Liste, z. B. wenn du auf einen Rückruf wartest. Fälligkeit und Rhythmus bleiben unverändert.')}`, feld));
  }
  z.push(zeileFeld('Wiederholen', schalter('dWdh', !!d.intervall, 'Wiederholen')));
  const iv = d.intervall;
  if (iv) {
    const einheiten = EINHEIT_WAHL.map(([w, l]) => `<option value="${w}"${sel(iv.einheit === w)}>${l}</option>`).join('');
    z.push(zeileFeld('Alle', `<input id="dAnzahl" type="number" min="1" max="999" step="1" value="${Number(iv.anzahl) || 1}" aria-label="Anzahl"><select id="dEinheit" aria-label="Einheit">${einheiten}</select>`));
    const seg = [['fix_ab_faelligkeit', 'Fälligkeit'], ['ab_erledigung', 'Erledigung']]
      .map(([w, l]) => `<button type="button" data-berechnung="${w}" aria-pressed="${iv.berechnung === w}">${l}</button>`).join('');
    z.push(zeileFeld(`Rechnen ab ${hilfe(BERECHNUNG_HILFE[iv.berechnung] || '')}`, `<span class="seg" role="group" aria-label="Berechnung">${seg}</span>`));
    const p = iv.saisonpause;
    if (p) {
      const monate = (id, wahl, label) => `<select id="${id}" aria-label="${label}">${MONATE_LANG.map((m, i) => `<option value="${i + 1}"${sel(wahl === i + 1)}>${m}</option>`).join('')}</select>`;
      z.push(zeileFeld(`Saisonpause<span class="dklein">Termine von ${MONATE_LANG[p.von_monat - 1] || ''} bis ${MONATE_LANG[p.bis_monat - 1] || ''} werden übersprungen.</span>`,
        monate('dPauseVon', p.von_monat, 'Pause von') + monate('dPauseBis', p.bis_monat, 'Pause bis') + (imKorb(d) ? '' : kreuz('saison-weg', 'Saisonpause entfernen')), 'hoch2'));
    }
    if (iv.pausiert && offen)
      z.push(zeileFeld('<span class="c-pause">Pausiert</span><span class="dklein">Beim Fortsetzen wird der nächste passende Termin gesetzt; die Historie bleibt erhalten.</span>',
        '<button type="button" class="pill" data-d="fortsetzen">Fortsetzen</button>', 'hoch2'));
  }
  return `<div class="dgruppe dtermin">${z.join('')}</div>`;
}

function detailOrdnung(d) {
  const kats = S.kategorien.map((k) => `<option value="${k.id}"${sel(k.id === d.kategorie_id)}>${esc(k.name)}</option>`).join('');
  const personen = personenWahl(d.person_id).map((p) => `<option value="${p.id}"${sel(p.id === d.person_id)}>${esc(p.name)}</option>`).join('');
  const prio = [['normal', 'Normal'], ['hoch', 'Hoch']]
    .map(([w, l]) => `<button type="button" data-prio="${w}" aria-pressed="${d.prioritaet === w}"${w === 'hoch' ? ' class="hoch"' : ''}>${l}</button>`).join('');
  const eskaliert = d.wirksame_prioritaet === 'hoch' && d.prioritaet !== 'hoch'
    ? `<div class="dhinweis c-over">Wird als hoch angezeigt, weil seit ${Number(d.tage_ueberfaellig) || 0} Tagen überfällig.</div>`
    : '';
  return '<div class="dgruppe">' +
    zeileFeld('<label for="dKat">Kategorie</label>', `<select id="dKat"><option value="">Keine</option>${kats}</select>`) +
    zeileFeld('<label for="dPerson">Zuständig</label>', `<select id="dPerson"><option value="">Niemand</option>${personen}</select>`) +
    zeileFeld('Priorität', `<span class="seg" role="group" aria-label="Priorität">${prio}</span>`) +
    `${eskaliert}</div>`;
}

function detailNotizen(d) {
  const beschreibung = d.beschreibung || '';
  const formatiert = beschreibung.trim()
    ? `<div class="dbeschr" role="button" tabindex="0" aria-label="Beschreibung bearbeiten">${textHtml(beschreibung)}</div>`
    : '';
  let link = '';
  if (!d.bestellung && (d.link || S.extra.link === d.id)) {
    link = `<div class="dnotizfeld"><label for="dLink" class="dlabel">Link</label><span class="dfeld"><input id="dLink" type="url" placeholder="https://…" value="${esc(d.link || '')}">` +
      `<span id="dLinkAuf">${/^https?:\/\//i.test(d.link || '') ? oeffnenKnopf(d.link, 'Link öffnen') : ''}</span></span></div>`;
  }
  return '<div class="dgruppe dnotizen">' +
    `<div class="dnotizfeld"><label for="dStand" class="dlabel">Aktueller Stand</label><textarea id="dStand" class="wachsen" rows="1" placeholder="Was ist bisher passiert?">${esc(d.stand || '')}</textarea></div>` +
    `<div class="dnotizfeld"><label for="dSchritt" class="dlabel">Nächster Schritt</label><input id="dSchritt" type="text" placeholder="Was ist als Nächstes konkret zu tun?" value="${esc(d.naechster_schritt || '')}"></div>` +
    `<div class="dnotizfeld"><label for="dBeschreibung" class="dlabel">Beschreibung</label>${formatiert}<textarea id="dBeschreibung" class="wachsen" rows="2" placeholder="Details, Maße, Ansprechpartner … Aufzählung mit * oder -"${formatiert ? ' hidden' : ''}>${esc(beschreibung)}</textarea></div>` +
    `${link}</div>`;
}

function detailUnterpunkte(d) {
  if (!(d.ebene === 0 || d.ebene === 1)) return '';
  const unter = d.unterpunkte || [];
  const offen = Number(d.unterpunkte_offen) || 0;
  const knoepfe = imKorb(d) ? '' :
    (unter.length ? '<button type="button" class="link" data-d="als-vorlage" title="Die Unterpunkte mit ihrem Abstand zum Termin als neue Vorlage speichern">Als Vorlage sichern</button>' : '') +
    '<button type="button" class="link" data-d="aus-vorlage" aria-haspopup="menu" aria-expanded="false">+ Aus Vorlage</button>';
  const neu = imKorb(d) ? '' : `<div class="dneu">${ico('plus', 15)}<input id="dNeuUnter" type="text" placeholder="Unterpunkt hinzufügen" aria-label="Unterpunkt hinzufügen" enterkeyhint="done" autocomplete="off"></div>`;
  return `<div class="dabschnitt dunterpunkte"><div class="dkopfzeile"><h3>Unterpunkte${offen ? ` · ${offen} offen` : ''}</h3><span class="dknoepfe">${knoepfe}</span></div>` +
    `<div class="dgruppe">${unter.map((u) => zeileHtml(u, true)).join('')}${neu}</div></div>`;
}

function detailMessung(d) {
  const m = d.messwert;
  if (!m) return '';
  return '<div class="dgruppe">' +
    zeileFeld('Wert festhalten', schalter('dMessSchalter', true, 'Wert festhalten')) +
    zeileFeld('<label for="dMessName">Was</label>', `<input id="dMessName" type="text" class="b150" placeholder="z. B. Gewicht" value="${esc(m.name)}">`) +
    zeileFeld('<label for="dMessEinheit">Einheit</label>', `<input id="dMessEinheit" type="text" class="b90" placeholder="z. B. kg" value="${esc(m.einheit)}">`) +
    '</div>';
}

function detailBestellung(d) {
  const b = d.bestellung;
  if (!b) return '';
  const seg = BEST.map(([w, l]) => `<button type="button" data-best="${w}" aria-pressed="${b.status === w}">${l}</button>`).join('');
  const verlauf = (b.verlauf || []).map((s) => `${(BEST.find((x) => x[0] === s.status) || [s.status, s.status])[1]} ${datumKurz(s.datum)}`);
  const feld = (id, label, inhalt) => zeileFeld(`<label for="${id}">${label}</label>`, inhalt);
  return '<div class="dgruppe dbestellung">' +
    zeileFeld(`Bestellung<span class="dklein">Bei „Zugestellt“ werden Rückgabe (14 Tage) und Gewährleistung (2 Jahre) vorgeschlagen.</span>`, schalter('dBestSchalter', true, 'Bestellung'), 'hoch2') +
    `<div class="seg voll" role="group" aria-label="Stand der Bestellung">${seg}</div>` +
    (verlauf.length ? `<div class="dverlauf">${esc(verlauf.join(' · '))}</div>` : '') +
    feld('dProdukt', 'Produktlink', `<input id="dProdukt" type="url" placeholder="https://…" value="${esc(d.link || '')}"><span id="dProduktAuf">${/^https?:\/\//i.test(d.link || '') ? oeffnenKnopf(d.link, 'Produkt öffnen') : ''}</span>`) +
    feld('dHaendler', 'Händler', `<input id="dHaendler" type="text" class="b180" placeholder="z. B. Outdoorladen Muster" value="${esc(b.haendler || '')}">`) +
    feld('dNummer', 'Bestellnummer', `<input id="dNummer" type="text" class="b180" value="${esc(b.nummer || '')}">`) +
    feld('dPreis', 'Preis', `<input id="dPreis" type="text" inputmode="decimal" class="b90 rechts" placeholder="0" value="${b.preis != null ? esc(FMT_PREIS.format(b.preis)) : ''}"><span class="einheit">€</span>`) +
    feld('dSendung', 'Sendung', `<input id="dSendung" type="text" class="b200" placeholder="Link oder Sendungsnummer" value="${esc(b.sendung || '')}"><span id="dSendungAuf">${/^https?:\/\//i.test(b.sendung || '') ? oeffnenKnopf(b.sendung, 'Sendung verfolgen') : ''}</span>`) +
    feld('dRueckgabe', 'Rückgabe bis', datumsfeld({ id: 'dRueckgabe', wert: b.rueckgabe_bis || '' })) +
    feld('dGarantie', 'Garantie bis', datumsfeld({ id: 'dGarantie', wert: b.garantie_bis || '' })) +
    '</div>';
}

function detailHinzu(d) {
  if (imKorb(d)) return '';
  const offen = istOffen(d);
  const iv = d.intervall;
  const kacheln = [
    ['zu', 'Ausblenden bis', '#8e8e93', 'auge', 'Bis zu einem Tag aus der Liste nehmen; Termin und Rhythmus bleiben', offen && !d.zurueckgestellt_bis && S.extra.zu !== d.id],
    ['saison', 'Saisonpause', '#0a84ff', 'flocke', 'Monate, in denen der Rhythmus ruht (z. B. Winter)', iv && !iv.saisonpause],
    ['pause', 'Intervall pausieren', '#af52de', 'pause', 'Rhythmus anhalten, bis du ihn fortsetzt', iv && !iv.pausiert && offen],
    ['wert', 'Wert festhalten', '#34c759', 'kurve', 'Bei jeder Durchführung eine Zahl notieren, mit Verlauf', !d.messwert],
    ['bestellung', 'Bestellung', '#ff9500', 'parcel', 'Händler, Sendung, Rückgabe und Gewährleistung', !d.bestellung],
    ['link', 'Link', '#0b9f95', 'link', 'Eine Internetadresse zum Eintrag', !d.bestellung && !d.link && S.extra.link !== d.id],
  ].filter((k) => k[5]);
  if (!kacheln.length) return '';
  return `<div class="dabschnitt"><div class="dkopfzeile"><h3>Hinzufügen</h3></div><div class="dkacheln">${kacheln.map(([k, l, f, i, t]) =>
    `<button type="button" class="dkachel" data-hinzu="${k}" title="${t}"><span class="dkico" style="color:${f}">${ico(i, 18)}</span>${l}</button>`).join('')}</div></div>`;
}

// Valid values for the curve: completions not taken back that carry a value, oldest first.
function kurvenWerte(d) {
  return (d.historie || []).filter((h) => !h.rueckgaengig && h.wert != null && Number.isFinite(h.wert)).slice().reverse();
}

function vorzeichen(diff, mess) {
  if (diff === 0) return '±0';
  return `${diff > 0 ? '+' : MINUS}${mess ? wertText(mess, Math.abs(diff)) : zahl(Math.abs(diff))}`;
}

function detailKurve(d) {
  const m = d.messwert;
  if (!m) return '';
  const werte = kurvenWerte(d);
  if (werte.length < 2) return '';
  const erst = werte[0];
  const letzt = werte[werte.length - 1];
  const diff = letzt.wert - erst.wert;
  const aenderung = diff === 0 ? 'unverändert' : `${vorzeichen(diff, m)} seit ${datumKurz(erst.datum)}`;
  const t0 = zuDatum(erst.datum).getTime();
  const tSpanne = zuDatum(letzt.datum).getTime() - t0 || 1;
  const min = Math.min(...werte.map((w) => w.wert));
  const spanne = Math.max(...werte.map((w) => w.wert)) - min || 1;
  const punkte = werte.map((w) => [
    10 + ((zuDatum(w.datum).getTime() - t0) / tSpanne) * 340,
    86 - ((w.wert - min) / spanne) * 76,
  ].map((z) => Math.round(z * 10) / 10));
  const linie = punkte.map(([x, y], i) => `${i ? 'L' : 'M'}${x} ${y}`).join(' ');
  const flaeche = `${linie} L${punkte[punkte.length - 1][0]} 96 L${punkte[0][0]} 96 Z`;
  const dots = punkte.map(([x, y]) => `M${x} ${y}h0`).join(' ');
  const label = `${m.name} von ${wertText(m, erst.wert)} auf ${wertText(m, letzt.wert)}`;
  return `<div class="dabschnitt dkurve"><div class="dkopfzeile"><h3>${esc(m.name)}-Verlauf</h3><span class="dkurvediff">${esc(aenderung)}</span></div>` +
    `<svg viewBox="0 0 360 96" preserveAspectRatio="none" role="img" aria-label="${esc(label)}"><defs><linearGradient id="dKurveFlaeche" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="var(--accent)" stop-opacity=".28"/><stop offset="1" stop-color="var(--accent)" stop-opacity="0"/></linearGradient></defs>` +
    `<path d="${flaeche}" fill="url(#dKurveFlaeche)" stroke="none"/><path d="${linie}" fill="none" stroke="var(--accent)" stroke-width="2.2" vector-effect="non-scaling-stroke" stroke-linejoin="round"/>` +
    `<path d="${dots}" stroke="var(--accent)" stroke-width="6" stroke-linecap="round" vector-effect="non-scaling-stroke"/></svg>` +
    `<div class="dkurvewerte"><span>${esc(wertText(m, erst.wert))}</span><span>${esc(wertText(m, letzt.wert))}</span></div></div>`;
}

function detailHistorie(d) {
  const h = d.historie || [];
  if (!h.length) return '';
  const m = d.messwert;
  const zeilen = h.map((e, i) => {
    const teile = [];
    if (e.wert != null) {
      const aelter = h.slice(i + 1).find((x) => !x.rueckgaengig && x.wert != null);
      teile.push(`<b>${esc(wertText(m, e.wert))}</b>${aelter ? ` <span class="hdiff">${esc(vorzeichen(Math.round((e.wert - aelter.wert) * 1e9) / 1e9))}</span>` : ''} · `);
    }
    if (e.rueckgaengig) teile.push('zurückgenommen · ');
    teile.push(esc(e.naechster ? `nächster Termin ${datumKurz(e.naechster)}` : 'erledigt'));
    if (e.faellig_war) teile.push(esc(` · fällig war ${datumKurz(e.faellig_war)}`));
    const p = personVon(e.person_id);
    if (p) teile.push(` · ${esc(p.name)}`);
    const notiz = e.notiz ? `<div class="hnotiz">${esc(e.notiz)}</div>` : '';
    return `<div class="hzeile${e.rueckgaengig ? ' zurueck' : ''}"><span class="hdatum">${esc(datumKurz(e.datum))}</span><span class="htext">${teile.join('')}${notiz}</span></div>`;
  });
  const rueck = !imKorb(d) && h.some((e) => !e.rueckgaengig)
    ? '<button type="button" class="pill" data-d="letzte-zurueck">Letzte zurücknehmen</button>' : '';
  return `<div class="dabschnitt dhistorie"><div class="dkopfzeile"><h3>Historie</h3>${rueck}</div><div class="dgruppe">${zeilen.join('')}</div></div>`;
}

function detailFuss(d) {
  const tag = (t) => (t ? datumKurz(String(t).slice(0, 10)) : '');
  return `<div class="dfuss"><div>Quelle: ${esc(d.quelle || '')}</div><div>angelegt ${esc(tag(d.erstellt))} · geändert ${esc(tag(d.geaendert))}</div></div>`;
}

export {
  FMT_PREIS, imKorb, sel, schalter, oeffnenKnopf, detailKopf, detailTitel, detailAbschluss, detailTermin,
  detailOrdnung, detailNotizen, detailUnterpunkte, detailMessung, detailBestellung, detailHinzu,
  detailKurve, detailHistorie, detailFuss
};
