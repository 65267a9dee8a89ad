// Templates in the page: the menu of an entry, the question for the reference date, applying,
// making a new entry from a template, saving sub-items as a template, and the template editor.

Object.assign(ICONS, { chevr: '<path d="M9 6l6 6-6 6"/>' });

const EINH = { tage: ['Tag', 'Tage'], wochen: ['Woche', 'Wochen'], monate: ['Monat', 'Monate'] };

function abstandText(a) {
  if (!a) return 'ohne Termin';
  if (a.anzahl === 0) return 'am Tag selbst';
  const n = Math.abs(a.anzahl);
  const wort = (EINH[a.einheit] || [a.einheit, a.einheit])[n === 1 ? 0 : 1];
  return `${n} ${wort} ${a.anzahl < 0 ? 'vorher' : 'danach'}`;
}

// What the reference date stands for, from a description such as "Termin = Abreise".
function stichtagName(v) {
  const rest = String((v && v.beschreibung) || '').replace(/^\s*(termin|stichtag)\s*=\s*/i, '').trim();
  return rest || 'Stichtag';
}

const brauchtStichtag = (v) => (v.punkte || []).some((p) => p.abstand);

async function vorlagenLaden() {
  if (!S.vorlagen) S.vorlagen = (await api('GET', '/api/vorlagen')) || [];
  return S.vorlagen;
}

// Asks for the reference date in a small popover at the anchor; resolves with the date or null.
function stichtagFragen(anker, v, knopfText = 'Anlegen') {
  schliessePop();
  return new Promise((fertig) => {
    let erledigt = false;
    const pop = document.createElement('div');
    const ende = (wert) => {
      if (erledigt) return;
      erledigt = true;
      beobachter.disconnect();
      const f = document.activeElement;
      const zurueck = pop.contains(f) || f === document.body;
      // Gone first: while it stands, the focus may not leave it.
      pop.remove();
      if (zurueck && anker.isConnected) anker.focus({ preventScroll: true });
      fertig(wert);
    };
    const beobachter = new MutationObserver(() => {
      if (!pop.isConnected) ende(null);
    });
    pop.className = 'pop stichtagpop';
    pop.setAttribute('role', 'dialog');
    pop.setAttribute('aria-label', v.name);
    pop.innerHTML =
      `<div class="sname">${esc(v.name)}</div><div class="szahl">${(v.punkte || []).length} Unterpunkte richten sich nach diesem Tag</div>` +
      `<label class="sfeld"><span>${esc(stichtagName(v))} am</span>${datumsfeld({ label: `${stichtagName(v)} am` })}</label>` +
      `<div class="sknoepfe"><button type="button" class="pill" data-s="nein">Abbrechen</button><button type="button" class="knopf" data-s="ja">${esc(knopfText)}</button></div>`;
    document.body.append(pop);
    const feld = pop.querySelector('input.datum');
    const bestaetigen = () => {
      const tag = datumIm(feld);
      if (!tag.gueltig) {
        feld.setAttribute('aria-invalid', 'true');
        toast(tag.fehler, null, null, true);
      }
      if (!tag.iso) feld.focus();
      else ende(tag.iso);
    };
    const a = anker.getBoundingClientRect();
    const h = pop.offsetHeight;
    const b = pop.offsetWidth;
    const oben = a.bottom + 6 + h + 12 <= window.innerHeight ? a.bottom + 6 : Math.max(12, a.top - 6 - h);
    pop.style.top = `${oben}px`;
    pop.style.left = `${Math.max(12, Math.min(a.left, window.innerWidth - b - 12))}px`;
    pop.addEventListener('click', (ev) => {
      const k = ev.target.closest('[data-s]');
      if (k) (k.dataset.s === 'ja' ? bestaetigen() : ende(null));
    });
    pop.addEventListener('keydown', (ev) => {
      tabFangen(ev, pop);
      if (taste(ev) === 'Enter' && ev.target === feld) {
        ev.preventDefault();
        bestaetigen();
      }
    });
    beobachter.observe(document.body, { childList: true });
    // The field takes the date as typed; its calendar opens only when asked for. A picker opened
    // by itself would take the keys: its first Enter picks the day it highlights (today).
    setTimeout(() => {
      if (!erledigt) feld.focus();
    }, 30);
  });
}

// The reference date of an entry: its due date, else a date typed into its due-date field.
function bezugsdatum(d) {
  if (d.faellig) return d.faellig;
  const feld = S.detail && S.detail.id === d.id ? $('#dFaellig') : null;
  return feld ? datumIm(feld).iso : null;
}

async function vorlagenMenue(anker, d) {
  schliessePop();
  let liste;
  try {
    liste = await vorlagenLaden();
  } catch (e) {
    fehler(e);
    return;
  }
  const termin = bezugsdatum(d);
  const pop = document.createElement('div');
  pop.className = 'pop vorlagenpop';
  pop.setAttribute('role', 'menu');
  pop.innerHTML =
    `<div class="popkopf">${termin ? `Unterpunkte relativ zu ${esc(datumLang(termin))}` : 'Danach fragt Merivo nach dem Stichtag'}</div>` +
    liste.map((v) => `<button type="button" class="popwahl" role="menuitem" tabindex="-1" data-v="${v.id}"><span>${esc(v.name)}</span><span class="pd">${(v.punkte || []).length} Punkte</span></button>`).join('') +
    '<button type="button" class="popwahl" role="menuitem" tabindex="-1" data-v="bearbeiten">Vorlagen bearbeiten …</button>';
  document.body.append(pop);
  platziere(pop, anker);
  menueFuehren(pop, anker, null);
  pop.addEventListener('click', (ev) => {
    const k = ev.target.closest('[data-v]');
    if (!k) return;
    schliessePop();
    if (k.dataset.v === 'bearbeiten') {
      einstellungen('vorlagen');
      return;
    }
    const v = liste.find((x) => x.id === Number(k.dataset.v));
    if (v) vorlageAnwenden(d, v, anker);
  });
}

async function vorlageAnwenden(d, v, anker) {
  let termin = bezugsdatum(d);
  if (!termin && brauchtStichtag(v)) {
    termin = await stichtagFragen(anker, v, 'Übernehmen');
    if (!termin) return;
  }
  try {
    await api('POST', `/api/eintraege/${d.id}/vorlage`, { vorlage_id: v.id, termin: termin || null });
  } catch (e) {
    fehler(e);
    return;
  }
  toast(`${(v.punkte || []).length} Unterpunkte aus „${v.name}“ angelegt`);
  try {
    await laden();
  } catch (e) {
    fehler(e);
  }
  if (S.detail && S.detail.id === d.id) await ladeDetail(d.id, true);
}

function einstellungenSchliessen() {
  const zu = $('.overlay [data-schliessen]');
  if (zu) zu.click();
  else $$('.overlay').forEach((o) => o.remove());
}

async function ausVorlageNeu(v, anker) {
  // A second Enter after the question lands on "Jetzt verwenden …" again while the entry is made.
  const schluessel = `verwenden:${v.id}`;
  if (laeuft(schluessel)) return;
  let termin = null;
  if (brauchtStichtag(v)) {
    termin = await stichtagFragen(anker, v, 'Anlegen');
    if (!termin) return;
  }
  const neu = await einmal(schluessel, async () => {
    try {
      return await api('POST', `/api/vorlagen/${v.id}/verwenden`, { termin });
    } catch (e) {
      fehler(e);
      return null;
    }
  });
  if (!neu) return;
  einstellungenSchliessen();
  try {
    await laden();
  } catch (e) {
    fehler(e);
  }
  // The title is what the message asks to change; a key meant for the question stays in the entry.
  await oeffne(neu.id, { feld: 'dTitel' });
  toast(`„${neu.titel}“ mit ${(v.punkte || []).length} Unterpunkten angelegt – Titel einfach anpassen`);
}

async function alsVorlageSichern(d) {
  let v;
  try {
    v = await api('POST', `/api/eintraege/${d.id}/als-vorlage`);
  } catch (e) {
    fehler(e);
    return;
  }
  S.vorlagen = null;
  toast(`Vorlage „${v.name}“ gespeichert`, 'Bearbeiten', () => einstellungen('vorlagen'));
}

// The settings page "Vorlagen". The settings sheet hands in its body; redraws go to the same place.
let vorlagenKoerper = null;

async function zeichneVorlagen(koerper) {
  if (koerper) vorlagenKoerper = koerper;
  const ziel = vorlagenKoerper;
  if (!ziel || !ziel.isConnected) return;
  let liste;
  try {
    liste = await vorlagenLaden();
  } catch (e) {
    ziel.innerHTML = '';
    fehler(e);
    return;
  }
  ziel.innerHTML = `<div class="vorlagen">${liste.map(vorlageHtml).join('')}` +
    `<div class="vgruppe vneu">${ico('plus', 16)}<input type="text" data-vneu placeholder="Neue Vorlage" aria-label="Neue Vorlage" autocomplete="off"></div></div>`;
  // The handlers belong to this drawing, so the sheet's other pages never see them.
  const wurzel = ziel.firstElementChild;
  wurzel.addEventListener('click', vorlagenKlick);
  wurzel.addEventListener('change', vorlagenGeaendert);
  wurzel.addEventListener('keydown', vorlagenTaste);
}

function vorlageHtml(v) {
  const offen = S.vorlageOffen === v.id;
  const n = (v.punkte || []).length;
  const kat = katVon(v.kategorie_id);
  const kopf = `<button type="button" class="vkopf" data-vk="kopf" aria-expanded="${offen}"><b>${esc(v.name)}</b>` +
    (v.prioritaet === 'hoch' ? `<span class="flagge">${mi('flag', 12)}hoch</span>` : '') +
    `<span class="vinfo"> · ${n} Punkte${kat ? ` · ${esc(kat.name)}` : ''} · Stichtag = ${esc(stichtagName(v))}</span>` +
    `<span class="vchev">${ico(offen ? 'chev' : 'chevr', 14, 2.4)}</span></button>`;
  if (!offen) return `<section class="vorlage" data-v="${v.id}">${kopf}</section>`;
  const name = stichtagName(v);
  const kats = S.kategorien.map((k) => `<option value="${k.id}"${sel(k.id === v.kategorie_id)}>${esc(k.name)}</option>`).join('');
  const zeilen = [
    `<div class="vzeile"><input type="text" data-vf="name" aria-label="Name der Vorlage" value="${esc(v.name)}"></div>`,
    `<div class="vzeile"><span class="vlabel">Stichtag =</span><input type="text" data-vf="stichtag" aria-label="Wofür der Stichtag steht" placeholder="z. B. Abreise" value="${esc(name === 'Stichtag' ? '' : name)}"></div>`,
    `<div class="vzeile"><span class="vlabel">Kategorie</span><select data-vf="kat" aria-label="Kategorie"><option value="">Keine</option>${kats}</select>` +
      `<span class="vlabel">Priorität</span><select data-vf="prio" aria-label="Priorität"><option value="normal"${sel(v.prioritaet !== 'hoch')}>normal</option><option value="hoch"${sel(v.prioritaet === 'hoch')}>hoch</option></select></div>`,
    `<div class="vzeile"><button type="button" class="knopf klein" data-vk="verwenden">Jetzt verwenden …</button><span class="vinfo">legt „${esc(v.name)}“ mit allen ${n} Unterpunkten an</span></div>`,
    ...(v.punkte || []).map(punktHtml),
    '<div class="vzeile"><button type="button" class="link" data-vk="punkt-neu">+ Punkt hinzufügen</button><span class="flex"></span><button type="button" class="pill gefahr" data-vk="loeschen">Vorlage löschen</button></div>',
  ];
  return `<section class="vorlage offen" data-v="${v.id}">${kopf}<div class="vgruppe">${zeilen.join('')}</div></section>`;
}

function punktHtml(p) {
  const a = p.abstand;
  const wann = !a ? 'ohne' : a.anzahl === 0 ? 'tag' : a.anzahl < 0 ? 'vorher' : 'danach';
  const zaehlt = wann === 'vorher' || wann === 'danach';
  const einheiten = [['tage', 'Tage'], ['wochen', 'Wochen'], ['monate', 'Monate']]
    .map(([w, l]) => `<option value="${w}"${sel((a ? a.einheit : 'tage') === w)}>${l}</option>`).join('');
  const wahl = [['vorher', 'vorher'], ['danach', 'danach'], ['tag', 'am Tag selbst'], ['ohne', 'ohne Termin']]
    .map(([w, l]) => `<option value="${w}"${sel(wann === w)}>${l}</option>`).join('');
  return `<div class="vzeile vpunkt"><input type="text" data-pf="titel" placeholder="Unterpunkt" aria-label="Unterpunkt" value="${esc(p.titel)}">` +
    `<input type="number" min="1" data-pf="anzahl" aria-label="Anzahl" value="${(a && Math.abs(a.anzahl)) || 1}"${zaehlt ? '' : ' hidden'}>` +
    `<select data-pf="einheit" aria-label="Einheit"${zaehlt ? '' : ' hidden'}>${einheiten}</select>` +
    `<select data-pf="wann" aria-label="Wann">${wahl}</select>` +
    `<button type="button" class="kreuz" data-vk="punkt-weg" aria-label="Punkt entfernen" title="Punkt entfernen">${ico('cross', 14, 2.2)}</button></div>`;
}

function punktAusZeile(z) {
  const wann = z.querySelector('[data-pf="wann"]').value;
  let abstand = null;
  if (wann !== 'ohne') {
    let n = parseInt(z.querySelector('[data-pf="anzahl"]').value, 10);
    if (!Number.isFinite(n) || n < 1) n = 1;
    abstand = { anzahl: wann === 'tag' ? 0 : wann === 'danach' ? n : -n, einheit: z.querySelector('[data-pf="einheit"]').value };
  }
  return { titel: z.querySelector('[data-pf="titel"]').value.trim(), abstand };
}

function vorlageAusFeldern(abschnitt) {
  const feld = (k) => abschnitt.querySelector(`[data-vf="${k}"]`).value;
  return {
    name: feld('name'),
    beschreibung: feld('stichtag'),
    kategorie_id: feld('kat') === '' ? null : Number(feld('kat')),
    prioritaet: feld('prio'),
    punkte: $$('.vpunkt', abschnitt).map(punktAusZeile).filter((p) => p.titel),
  };
}

// Saves go out one after another, each with the fields as they were at its change: a slow answer
// must never overwrite a newer state on the server or in the cache. A redraw waits for the last
// pending save, so it never puts back a value the user has changed since.
let vorlagenKette = Promise.resolve();
let vorlagenOffen = 0;
let vorlagenZeichnen = false;

function vorlageSichern(abschnitt, neuZeichnen) {
  const id = Number(abschnitt.dataset.v);
  const felder = vorlageAusFeldern(abschnitt);
  vorlagenOffen++;
  vorlagenKette = vorlagenKette.catch(() => {}).then(() => vorlageSenden(id, felder, neuZeichnen));
  return vorlagenKette;
}

async function vorlageSenden(id, felder, neuZeichnen) {
  try {
    const v = await api('PUT', `/api/vorlagen/${id}`, felder);
    if (S.vorlagen) S.vorlagen = S.vorlagen.map((x) => (x.id === id ? v : x));
  } catch (e) {
    fehler(e);
    S.vorlagen = null;
    neuZeichnen = true;
  }
  vorlagenOffen--;
  vorlagenZeichnen = vorlagenZeichnen || neuZeichnen;
  if (vorlagenOffen > 0 || !vorlagenZeichnen) return;
  vorlagenZeichnen = false;
  await zeichneVorlagen();
}

function vorlagenGeaendert(ev) {
  const el = ev.target;
  const abschnitt = el.closest('.vorlage.offen');
  if (!abschnitt || el.matches('[data-vneu]')) return;
  const art = el.dataset.vf || el.dataset.pf;
  vorlageSichern(abschnitt, ['wann', 'name', 'kat', 'prio'].includes(art));
}

async function vorlagenKlick(ev) {
  const k = ev.target.closest('[data-vk]');
  if (!k) return;
  const abschnitt = k.closest('.vorlage');
  const id = Number(abschnitt.dataset.v);
  const v = (S.vorlagen || []).find((x) => x.id === id);
  switch (k.dataset.vk) {
    case 'kopf':
      S.vorlageOffen = S.vorlageOffen === id ? null : id;
      zeichneVorlagen();
      break;
    case 'verwenden':
      if (v) ausVorlageNeu(v, k);
      break;
    case 'punkt-weg':
      k.closest('.vpunkt').remove();
      vorlageSichern(abschnitt, true);
      break;
    case 'punkt-neu': {
      if (!v) break;
      v.punkte = [...$$('.vpunkt', abschnitt).map(punktAusZeile), { titel: '', abstand: { anzahl: -1, einheit: 'wochen' } }];
      await zeichneVorlagen();
      const felder = $$(`.vorlage[data-v="${id}"] .vpunkt [data-pf="titel"]`);
      if (felder.length) felder[felder.length - 1].focus();
      break;
    }
    case 'loeschen':
      if (k.dataset.frage !== '1') {
        k.dataset.frage = '1';
        k.textContent = 'Wirklich löschen?';
        k.classList.add('frage');
        break;
      }
      try {
        await api('DELETE', `/api/vorlagen/${id}`);
      } catch (e) {
        fehler(e);
        break;
      }
      S.vorlagen = null;
      S.vorlageOffen = null;
      zeichneVorlagen();
      break;
    default:
      break;
  }
}

async function vorlagenTaste(ev) {
  const el = ev.target;
  if (taste(ev) !== 'Enter' || ev.isComposing || !el.matches('[data-vneu]')) return;
  ev.preventDefault();
  const name = el.value.trim();
  if (!name) return;
  let v;
  try {
    v = await api('POST', '/api/vorlagen', { name, punkte: [] });
  } catch (e) {
    fehler(e);
    return;
  }
  S.vorlagen = null;
  S.vorlageOffen = v.id;
  zeichneVorlagen();
}

export { abstandText, vorlagenMenue, alsVorlageSichern, zeichneVorlagen };
