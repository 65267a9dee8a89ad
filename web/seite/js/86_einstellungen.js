// The settings sheet: overlay, the section list "Bereiche", the phone layout, closing, and the
// sections of this device (start view, dice, numbers, archive, theme) and of the shared lists
// (categories, people). Templates, sync, import and agents draw into the sheet's body from their
// own files.

Object.assign(ICONS, {
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  halbkreis: '<circle cx="12" cy="12" r="8.5"/><path d="M12 3.5a8.5 8.5 0 0 1 0 17z" fill="currentColor"/>',
  wolke: '<path d="M7 18.5h10.5a4 4 0 0 0 .6-7.96A6 6 0 0 0 6.4 9.1 4.7 4.7 0 0 0 7 18.5z"/>',
  etikett: '<path d="M3.5 12.2V4.5a1 1 0 0 1 1-1h7.7l8.3 8.3a1.4 1.4 0 0 1 0 2l-6.7 6.7a1.4 1.4 0 0 1-2 0z"/><path d="M8 8h.01"/>',
  ebenen: '<path d="M12 3l9 5-9 5-9-5z"/><path d="M3 12.5l9 5 9-5"/><path d="M3 16.5l9 5 9-5"/>',
  leute: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c.8-3.6 3.4-5.5 6.5-5.5s5.7 1.9 6.5 5.5"/><path d="M16 4.8a3.5 3.5 0 0 1 0 6.4"/><path d="M18 14.8c1.7.7 3 2.4 3.5 5.2"/>',
  einlesen: '<path d="M12 3v12"/><path d="M7 10.5l5 5 5-5"/><path d="M4 20h16"/>',
  funken: '<path d="M10 3l1.6 4.9L16.5 9.5l-4.9 1.6L10 16l-1.6-4.9L3.5 9.5l4.9-1.6z"/><path d="M18 14l.8 2.2 2.2.8-2.2.8L18 20l-.8-2.2-2.2-.8 2.2-.8z"/>',
  chevr: '<path d="M9 6l6 6-6 6"/>',
  griff: '<path d="M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M9 20h6M12 16v4"/>',
  tablet: '<rect x="4.5" y="3" width="15" height="18" rx="2.5"/><path d="M11 18h2"/>',
  telefon: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
  hoch: '<path d="M12 19V7"/><path d="M7 11.5l5-5 5 5"/>',
  kreislauf: '<path d="M20 12a8 8 0 0 1-14.3 4.9"/><path d="M4 12a8 8 0 0 1 14.3-4.9"/><path d="M18.5 3v4.2h-4.2"/><path d="M5.5 21v-4.2h4.2"/>',
});

const SEITEN = [
  { id: 'allgemein', name: 'Allgemein', farbe: '#8e8e93', icon: 'gear', satz: 'Wie Merivo auf diesem Gerät startet und sich verhält.' },
  { id: 'darstellung', name: 'Darstellung', farbe: '#5e5ce6', icon: 'halbkreis', satz: 'Hell, dunkel oder automatisch wie das System.' },
  { id: 'icloud', name: 'iCloud', farbe: '#0a84ff', icon: 'wolke', satz: 'Dieselben Aufgaben auf allen deinen Geräten.' },
  null,
  { id: 'kategorien', name: 'Kategorien', farbe: '#ff9500', icon: 'etikett', satz: 'Reihenfolge, Tageslimit und wann Überfälliges „hoch“ wird.' },
  { id: 'vorlagen', name: 'Vorlagen', farbe: '#0b9f95', icon: 'ebenen', satz: 'Abläufe mit Unterpunkten, die sich nach einem Stichtag richten.' },
  { id: 'personen', name: 'Personen', farbe: '#34c759', icon: 'leute', satz: 'Wer kümmert sich um was.' },
  null,
  { id: 'import', name: 'Import', farbe: '#af52de', icon: 'einlesen', satz: 'Aufgaben aus Excel, Numbers, Kalendern, Todoist oder Evernote übernehmen.' },
  { id: 'agenten', name: 'Agenten', farbe: '#ff375f', icon: 'funken', satz: 'Claude & Co. kümmern sich mit dir um deine Aufgaben.' },
];

const ESK = [[null, 'eskaliert nie'], [1, 'nach 1 Tag'], [3, 'nach 3 Tagen'], [7, 'nach 7 Tagen'],
  [14, 'nach 14 Tagen'], [30, 'nach 30 Tagen']];
const LIMITS = [[null, 'beliebig oft'], [1, '1 pro Tag'], [2, '2 pro Tag'], [3, '3 pro Tag']];
const AVATAR_FARBEN = ['#0a84ff', '#34c759', '#ff9500', '#af52de', '#ff375f', '#0b9f95', '#5e5ce6'];

function seiteVon(id) {
  return SEITEN.find((s) => s && s.id === id) || SEITEN[0];
}

function kachelIcon(s, gross) {
  return `<span class="ekachel${gross ? ' gross' : ''}" style="background:${s.farbe}">${ico(s.icon, gross ? 24 : 16)}</span>`;
}

// Builders shared by every section: a row with an optional icon tile, a title (the label of the
// control when it has an id), a small explanation and the control on the right; a switch.
function eZeile({ titel, klein, control = '', fuer, kachel }) {
  const kopf = fuer ? `<label for="${fuer}" class="ezt">${esc(titel)}</label>` : `<span class="ezt">${esc(titel)}</span>`;
  return `<div class="ezeile">${kachel || ''}<div class="eztext">${kopf}${klein ? `<span class="ezk">${esc(klein)}</span>` : ''}</div><div class="ezctl">${control}</div></div>`;
}

function optionen(liste, gewaehlt) {
  return liste.map(([v, t]) => `<option value="${v == null ? '' : esc(v)}"${v === gewaehlt ? ' selected' : ''}>${esc(t)}</option>`).join('');
}

function einstellungen(tab) {
  let id = tab || 'allgemein';
  if (id === 'abgleich') id = 'icloud';
  const f = document.activeElement;
  if (f && !f.closest('.overlay')) einstVorher = f;
  $$('.overlay.einst').forEach((o) => o.remove());
  schliessePop();
  const gruppen = [[]];
  for (const s of SEITEN) {
    if (s) gruppen[gruppen.length - 1].push(s);
    else gruppen.push([]);
  }
  const nav = gruppen.map((g) => `<div class="engruppe">${g.map((s) =>
    `<button type="button" role="tab" class="enavitem" id="eTab-${s.id}" data-seite="${s.id}" aria-selected="false" aria-controls="eSeite" tabindex="-1">${kachelIcon(s)}<span class="enname">${esc(s.name)}</span><span class="enchev">${ico('chevr', 16)}</span></button>`).join('')}</div>`).join('');
  const overlay = document.createElement('div');
  overlay.className = 'overlay einst';
  overlay.innerHTML =
    '<div class="sheet" role="dialog" aria-modal="true" aria-label="Einstellungen">' +
    `<nav class="enav" aria-label="Bereiche"><div class="enkopf"><h2>Einstellungen</h2><button type="button" class="efertig" data-e="fertig">Fertig</button></div><div role="tablist" aria-label="Bereiche" aria-orientation="vertical">${nav}</div></nav>` +
    '<section class="eseite" id="eSeite" role="tabpanel"><header class="ekopf">' +
    `<button type="button" class="ezurueck" data-e="zurueck">${ico('back', 18)}<span>Einstellungen</span></button>` +
    '<div class="ekopftext"><h2 class="etitel"></h2><p class="esatz"></p></div>' +
    `<button type="button" class="rund ezu" data-schliessen aria-label="Schließen">${ico('cross', 16)}</button></header>` +
    '<div class="ebody"></div></section></div>';
  document.body.append(overlay);
  // Only a click that also began on the backdrop closes: selecting text in the sheet may end outside.
  overlay.addEventListener('pointerdown', (ev) => { overlay.vonHinten = ev.target === overlay; });
  overlay.addEventListener('click', einstKlick);
  overlay.addEventListener('change', einstAenderung);
  overlay.addEventListener('keydown', einstTaste);
  overlay.addEventListener('keydown', (ev) => tabFangen(ev, $('.sheet', overlay)));
  $('[role="tablist"]', overlay).addEventListener('keydown', reiterTaste);
  zeigeSeite(id);
  if (schmal() && !tab) $('.sheet', overlay).classList.remove('zeigt');
  else if (!schmal()) $('.ezu', overlay).focus();
}

function zeigeSeite(id) {
  const overlay = $('.overlay.einst');
  if (!overlay) return;
  const s = seiteVon(id);
  for (const b of $$('.enavitem', overlay)) {
    b.setAttribute('aria-selected', String(b.dataset.seite === s.id));
    b.tabIndex = b.dataset.seite === s.id ? 0 : -1;
  }
  $('.eseite', overlay).setAttribute('aria-labelledby', `eTab-${s.id}`);
  const knopf = $(`.enavitem[data-seite="${s.id}"]`, overlay);
  if (knopf && knopf.scrollIntoView) knopf.scrollIntoView({ block: 'nearest' });
  $('.etitel', overlay).textContent = s.name;
  $('.esatz', overlay).textContent = s.satz;
  const body = $('.ebody', overlay);
  body.scrollTop = 0;
  // Each section gets a fresh container, so handlers a drawer attaches go away with it.
  const inhalt = document.createElement('div');
  inhalt.className = 'einhalt';
  inhalt.dataset.seite = s.id;
  body.replaceChildren(inhalt);
  $('.sheet', overlay).classList.add('zeigt');
  $('.sheet', overlay).dataset.seite = s.id;
  zeichneSeite(s.id, inhalt);
}

// The section list is a single Tab stop whose arrow keys, Home and End move from section to
// section; beside the sections each is shown at once, on a phone (where a section covers the
// list) Enter or Space opens it.
function reiterTaste(ev) {
  const reiter = $$('.overlay.einst [role="tab"]');
  const i = reiter.indexOf(ev.target);
  if (i < 0 || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  const n = reiter.length;
  const ziel = { ArrowDown: i + 1, ArrowRight: i + 1, ArrowUp: i - 1, ArrowLeft: i - 1, Home: 0, End: n - 1 }[taste(ev)];
  if (ziel === undefined) return;
  ev.preventDefault();
  const neu = reiter[(ziel + n) % n];
  if (schmal()) for (const r of reiter) r.tabIndex = r === neu ? 0 : -1;
  else zeigeSeite(neu.dataset.seite);
  neu.focus();
}

function zeichneSeite(id, inhalt) {
  const ziel = inhalt || $('.overlay.einst .einhalt');
  if (!ziel) return;
  const drawer = {
    allgemein: zeichneAllgemein,
    darstellung: zeichneDarstellung,
    icloud: zeichneIcloud,
    kategorien: zeichneKategorien,
    vorlagen: zeichneVorlagen,
    personen: zeichnePersonen,
    import: zeichneImport,
    agenten: zeichneAgent,
  }[id || ziel.dataset.seite];
  if (drawer) drawer(ziel);
}

// The section drawn anew after a switch or a choice in it; the control used keeps the focus.
function neuZeichnen() {
  const inhalt = $('.overlay.einst .einhalt');
  const fokus = inhalt && fokusSchluessel(inhalt);
  zeichneSeite(null);
  if (inhalt) fokusWieder(inhalt, fokus);
}

// The element that had the focus before the sheet opened gets it back when it closes.
let einstVorher = null;

// Closing by the backdrop, "Fertig", the cross or Escape: the list and the entry behind follow.
function einstellungenZu(ohneLaden) {
  const overlay = $('.overlay.einst');
  const mitFokus = overlay && overlay.contains(document.activeElement);
  if (overlay) overlay.remove();
  if (mitFokus || document.activeElement === document.body) einstFokusZurueck();
  S.imp = null;
  if (ohneLaden) return;
  laden().catch(fehler);
  if (S.detail) detailNeuLaden();
}

function einstFokusZurueck() {
  const ziel = [einstVorher, $('#btnEinst'), $('#bottombar [data-nav="mehr"]')]
    .find((el) => el && el.isConnected && el.getClientRects().length);
  einstVorher = null;
  if (ziel) ziel.focus();
}

function einstKlick(ev) {
  const ziel = ev.target;
  if (ziel.classList.contains('overlay')) {
    if (ziel.vonHinten) einstellungenZu();
    return;
  }
  const seite = ziel.closest('.enavitem');
  if (seite) {
    zeigeSeite(seite.dataset.seite);
    return;
  }
  const el = ziel.closest('[data-e], [data-schliessen]');
  if (!el) return;
  if (el.hasAttribute('data-schliessen')) {
    einstellungenZu();
    return;
  }
  const aktion = {
    fertig: () => einstellungenZu(),
    zurueck: () => $('.overlay.einst .sheet').classList.remove('zeigt'),
    ansicht: () => {
      S.ansicht = el.dataset.ansicht;
      S.kategorie = null;
      S.modus = 'alle';
      einstellungenZu();
    },
    thema: () => {
      merke('kh-thema', el.dataset.thema);
      themaSetzen(el.dataset.thema);
      neuZeichnen();
    },
    zufall: () => {
      merke('kh-zufall', lese('kh-zufall', false) !== true);
      zeigeWuerfel();
      neuZeichnen();
    },
    archiv: () => {
      merke('kh-archiv', lese('kh-archiv', true) === false);
      zeichneNav();
      neuZeichnen();
    },
    kweg: () => kategorieEntfernen(el),
    parchiv: () => personAendern(Number(el.dataset.pid), { archiviert: el.dataset.wert === '1' }, true),
  }[el.dataset.e];
  if (aktion) aktion();
  else weitereKlicks(el);
}

function einstAenderung(ev) {
  const el = ev.target;
  const e = el.dataset.e;
  if (e === 'start') {
    merke('kh-start', el.value);
    toast('Startansicht für dieses Gerät gespeichert');
  } else if (e === 'katzahl') {
    merke('kh-katzahl2', el.value);
    zeichneNav();
  } else if (e === 'kname') kAendern(Number(el.closest('[data-kid]').dataset.kid), { name: el.value });
  else if (e === 'klimit' || e === 'kesk') {
    const v = el.value === '' ? null : Number(el.value);
    const id = Number(el.closest('[data-kid]').dataset.kid);
    if (e === 'klimit') kAendern(id, { tageslimit: v }).then((ok) => ok && laden().catch(fehler));
    else kAendern(id, { eskalation_tage: v });
  } else if (e === 'pname') personAendern(Number(el.closest('[data-pid]').dataset.pid), { name: el.value }, false);
  else weitereAenderungen(el);
}

function einstTaste(ev) {
  const el = ev.target;
  if (taste(ev) !== 'Enter' || ev.isComposing || !el.dataset) return;
  if (el.dataset.e === 'kneu') {
    ev.preventDefault();
    kategorieNeu(el);
  } else if (el.dataset.e === 'pneu') {
    ev.preventDefault();
    personNeu(el);
  } else weitereTasten(ev);
}

function zeichneAllgemein(ziel) {
  const start = lese('kh-start', 'alle');
  const wahl = Object.entries(MODI).map(([v, t]) => [v, t])
    .concat(S.kategorien.map((k) => [`kat:${Number(k.id)}`, k.name]));
  const archiv = lese('kh-archiv', true) !== false;
  const teile = ['<h3 class="ekopfzeile">Dieses Gerät</h3><div class="egruppe">',
    eZeile({ titel: 'Startansicht', klein: 'Womit Merivo hier öffnet', fuer: 'eStart', control: `<select id="eStart" data-e="start">${optionen(wahl, start)}</select>` }),
    eZeile({ titel: 'Zufallsmodus', klein: 'Ein Würfel sucht eine offene Aufgabe aus (Taste W)', fuer: 'eZufall', control: schalter('eZufall', lese('kh-zufall', false) === true, '', ' data-e="zufall"') }),
    eZeile({ titel: 'Zahl neben Kategorien', fuer: 'eKatzahl', control: `<select id="eKatzahl" data-e="katzahl">${optionen([['beides', 'Offene und fällige'], ['faellig', 'Nur fällige'], ['keine', 'Keine']], lese('kh-katzahl2', 'beides'))}</select>` }),
  ];
  if (!schmal()) teile.push(eZeile({ titel: 'Archiv in der Seitenleiste', klein: 'Pausiert, Erledigt und Papierkorb', fuer: 'eArchiv', control: schalter('eArchiv', archiv, '', ' data-e="archiv"') }));
  teile.push('</div>');
  if (!archiv || schmal()) {
    const link = (ansicht, t) => `<button type="button" class="elink" data-e="ansicht" data-ansicht="${ansicht}"><span>${t}</span>${ico('chevr', 16)}</button>`;
    teile.push(`<h3 class="ekopfzeile">Archiv</h3><div class="egruppe earchiv">${link('pausiert', 'Pausierte Intervalle')}${link('erledigt', 'Erledigt')}${link('papierkorb', 'Papierkorb')}</div>`);
  }
  teile.push('<h3 class="ekopfzeile">Über Merivo</h3><div class="egruppe" id="ueberMerivo"></div>');
  ziel.innerHTML = teile.join('');
  zeichneUpdate();
}

function themaBild(art) {
  const fenster = (grund, streifen, linie, erste) =>
    `<svg viewBox="0 0 160 105" preserveAspectRatio="none" aria-hidden="true"><rect width="160" height="105" fill="${grund}"/><rect width="40" height="105" fill="${streifen}"/>` +
    [0, 1, 2, 3].map((i) => `<rect x="52" y="${18 + i * 20}" width="${i === 0 ? 70 : 90 - i * 8}" height="8" rx="4" fill="${i === 0 ? erste : linie}"${i === 0 && erste === '#0b7f78' ? ' fill-opacity=".85"' : ''}/>`).join('') + '</svg>';
  const hell = fenster('#fff', '#eef2f1', '#e5e8e7', '#0b7f78');
  const dunkel = fenster('#1b1c1e', '#26282b', '#323438', '#3cc4b4');
  if (art === 'hell') return hell;
  if (art === 'dunkel') return dunkel;
  return `<span class="ehalb">${hell}</span><span class="ehalb rechts">${dunkel}</span>`;
}

function zeichneDarstellung(ziel) {
  const t = lese('kh-thema', 'auto');
  const knopf = (wert, name) =>
    `<button type="button" class="ethema" data-e="thema" data-thema="${wert}" aria-pressed="${t === wert}"><span class="ebild ${wert}">${themaBild(wert)}</span><span class="ethemaname">${name}</span></button>`;
  ziel.innerHTML = '<h3 class="ekopfzeile">Erscheinungsbild</h3>' +
    `<div class="ethemen">${knopf('hell', 'Hell')}${knopf('dunkel', 'Dunkel')}${knopf('auto', 'Automatisch')}</div>` +
    '<p class="ehinweis">Automatisch folgt dem Gerät – tagsüber hell, abends dunkel, wenn das System so eingestellt ist. Gilt nur für dieses Gerät.</p>';
}

function zeichneIcloud(ziel) {
  ziel.innerHTML = '<div id="abgleichSeite"></div>';
  zeichneAbgleich();
  abgleichWecken();
}

function zeichneKategorien(ziel) {
  const zeilen = S.kategorien.map((k) => {
    const esk = ESK.slice();
    if (k.eskalation_tage != null && !esk.some(([v]) => v === k.eskalation_tage))
      esk.push([k.eskalation_tage, `nach ${Number(k.eskalation_tage)} Tagen`]);
    return `<div class="krow" data-kid="${Number(k.id)}">` +
      `<span class="griff" title="Ziehen zum Sortieren">${ico('griff', 16, 3)}</span>` +
      `<input type="text" class="kname" data-e="kname" value="${esc(k.name)}" aria-label="Name der Kategorie" autocomplete="off">` +
      `<select data-e="klimit" aria-label="Höchstens pro Tag" title="Höchstens so viele pro Tag erledigen – danach ruhen die übrigen fälligen bis morgen">${optionen(LIMITS, k.tageslimit ?? null)}</select>` +
      `<select data-e="kesk" aria-label="Wird hoch">${optionen(esk, k.eskalation_tage ?? null)}</select>` +
      `<button type="button" class="rund kweg" data-e="kweg" title="Kategorie entfernen – die Einträge bleiben" aria-label="Kategorie entfernen – die Einträge bleiben">${ico('bin', 16)}</button></div>`;
  });
  const kopf = schmal() ? '' :
    `<div class="krow kkopf"><span></span><span>Name ${hilfe('Reihenfolge ändern: am Griff links ziehen – oder direkt in der Seitenleiste.')}</span>` +
    `<span>Erledigen ${hilfe('„1 pro Tag“: Sobald heute ein Eintrag dieser Kategorie erledigt ist, ruhen die übrigen fälligen bis morgen – etwa für „eine gute Tat am Tag“. Termine bleiben unverändert.')}</span>` +
    `<span>Wird „hoch“ ${hilfe('Überfällige Einträge werden nach dieser Frist automatisch als „hoch“ angezeigt. Die eigene Priorität bleibt gespeichert.')}</span><span></span></div>`;
  ziel.innerHTML = `<div class="egruppe kliste">${kopf}<div class="kzeilen">${zeilen.join('')}</div>` +
    `<div class="eneu">${ico('plus', 16)}<input type="text" data-e="kneu" placeholder="Neue Kategorie" aria-label="Neue Kategorie" autocomplete="off"></div></div>`;
  ziehbar($('.kzeilen', ziel), '.krow', (el) => Number(el.dataset.kid), neuZeichnen, '.griff');
}

async function kAendern(id, patch) {
  try {
    await api('PATCH', `/api/kategorien/${id}`, patch);
    await stammdaten();
    toast('Gespeichert');
    return true;
  } catch (e) {
    await fehlerUndStammdaten(e);
    neuZeichnen();
    return false;
  }
}

async function kategorieEntfernen(knopf) {
  const id = Number(knopf.closest('[data-kid]').dataset.kid);
  const k = katVon(id);
  if (!knopf.classList.contains('scharf')) {
    knopf.classList.add('scharf');
    knopf.title = 'Nochmal tippen zum Entfernen – die Einträge bleiben';
    knopf.setAttribute('aria-label', knopf.title);
    toast(`Nochmal tippen, um „${k ? k.name : ''}“ zu entfernen. Die Einträge bleiben.`);
    return;
  }
  try {
    await api('DELETE', `/api/kategorien/${id}`);
    if (S.kategorie === id) S.kategorie = null;
    await stammdaten();
  } catch (e) {
    fehler(e);
  }
  neuZeichnen();
}

// Creates a category or a person from its "new" field: posts the body made from the name,
// reloads the master data and, after redrawing, puts the focus back into the "new" field
// (`feld`: its data-e name) for the next one.
async function stammNeu(eingabe, pfad, koerper, feld) {
  const name = eingabe.value.trim();
  if (!name) return;
  // A second Enter on the same name while it is being answered, or just after, adds nothing.
  const angelegt = await einmal(`neu:${pfad}:${name}`, async () => {
    try {
      await api('POST', pfad, koerper(name));
      await stammdaten();
      return true;
    } catch (e) {
      fehler(e);
      return false;
    }
  });
  if (!angelegt) return;
  neuZeichnen();
  const neu = $(`.overlay.einst [data-e="${feld}"]`);
  if (neu) neu.focus();
}

function kategorieNeu(eingabe) {
  return stammNeu(eingabe, '/api/kategorien', (name) => ({ name, eskalation_tage: 14 }), 'kneu');
}

function avatar(p) {
  const name = String(p.name || '').trim();
  const farbe = p.archiviert ? 'var(--faint)' : AVATAR_FARBEN[((Number(p.id) % 7) + 7) % 7];
  return `<span class="avatar" style="background:${farbe}">${esc(name ? name[0].toUpperCase() : '?')}</span>`;
}

function zeichnePersonen(ziel) {
  const zeilen = S.personen.map((p) =>
    `<div class="prow${p.archiviert ? ' archiviert' : ''}" data-pid="${Number(p.id)}">${avatar(p)}` +
    `<input type="text" class="pname" data-e="pname" value="${esc(p.name)}" aria-label="Name" autocomplete="off">` +
    (p.archiviert ? '<span class="pnotiz">archiviert</span>' : '') +
    `<button type="button" class="eklein" data-e="parchiv" data-pid="${Number(p.id)}" data-wert="${p.archiviert ? 0 : 1}">${p.archiviert ? 'Zurückholen' : 'Archivieren'}</button></div>`);
  ziel.innerHTML = `<div class="egruppe pliste">${zeilen.join('')}` +
    `<div class="eneu">${ico('plus', 16)}<input type="text" data-e="pneu" placeholder="Neue Person" aria-label="Neue Person" autocomplete="off"></div></div>`;
}

async function personAendern(id, patch, zeichnen) {
  try {
    await api('PATCH', `/api/personen/${id}`, patch);
    await stammdaten();
    if (!zeichnen) toast('Gespeichert');
  } catch (e) {
    await fehlerUndStammdaten(e);
    neuZeichnen();
    return;
  }
  if (zeichnen) neuZeichnen();
}

function personNeu(eingabe) {
  return stammNeu(eingabe, '/api/personen', (name) => ({ name }), 'pneu');
}

export { seiteVon, kachelIcon, eZeile, einstellungen, einstellungenZu };
