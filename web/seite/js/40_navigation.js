// Sidebar, bottom bar, title, filter chips, search and the navigation clicks.

function zahlen() {
  const z = S.zaehler || {};
  const n = (k) => Number(z[k]) || 0;
  return {
    faellig: n('ueberfaellig') + n('heute'),
    offen: n('ueberfaellig') + n('heute') + n('demnaechst') + n('spaeter') + n('ohne_termin'),
    pausiert: n('pausiert'),
    hoch: n('hoch'),
    dringend: n('dringend'),
  };
}

function katZahl(id) {
  const liste = (S.zaehler && S.zaehler.kategorien) || [];
  return liste.find((k) => k.id === id) || { offen: 0, faellig: 0 };
}

function badge(n, titel) {
  return n > 0 ? `<span class="badge"${titel ? ` title="${esc(titel)}"` : ''}>${n}</span>` : '';
}

// The sidebar and the bottom bar are drawn anew on every load; a focused tile, category or view
// keeps the focus in the new drawing.
function zeichneNav() {
  const fokus = [$('#sidebar'), $('#bottombar')].map((w) => [w, fokusSchluessel(w)]);
  navZeichnen();
  for (const [w, schluessel] of fokus) fokusWieder(w, schluessel);
}

function navZeichnen() {
  const z = zahlen();
  const offenAlle = S.ansicht === 'offen';
  const kachel = (modus, label, n) =>
    `<button type="button" class="kachel ${modus}" data-nav="modus" data-modus="${modus}" aria-pressed="${offenAlle && S.modus === modus}"><span>${label}</span><span class="zahl">${n}</span></button>`;
  $('#tiles').innerHTML =
    kachel('dringend', 'Dringend', z.dringend) + kachel('faellig', 'Fällig', z.faellig) + kachel('wichtig', 'Priorität', z.hoch);

  const art = lese('kh-katzahl2', 'beides');
  const teile = ['<div class="navkopf">Kategorien</div>'];
  teile.push(`<button type="button" class="navitem" data-nav="alle" aria-current="${offenAlle && S.kategorie == null}"><span class="balken" style="background:var(--accent)"></span><span class="navname">Alle</span><span class="navzahl">${z.offen || ''}</span>${badge(z.faellig)}</button>`);
  for (const k of S.kategorien) {
    const kz = katZahl(k.id);
    let zahlText = '';
    if (art === 'faellig') zahlText = badge(kz.faellig, `${kz.faellig} fällig`);
    else if (art === 'beides') zahlText = `<span class="navzahl">${kz.offen || ''}</span>${badge(kz.faellig, `${kz.faellig} fällig`)}`;
    teile.push(`<button type="button" class="navitem" data-nav="kat" data-kat="${Number(k.id)}" aria-current="${offenAlle && S.kategorie === k.id}"><span class="balken" style="background:${katFarbe(k)}"></span><span class="navname">${esc(k.name)}</span>${zahlText}</button>`);
  }
  $('#navKat').innerHTML = teile.join('');
  ziehbar($('#navKat'), '.navitem[data-kat]', (el) => Number(el.dataset.kat), null);

  const archiv = $('#navAndere');
  archiv.hidden = lese('kh-archiv', true) === false;
  const item = (ansicht, label, symbol) =>
    `<button type="button" class="navitem" data-nav="ansicht" data-ansicht="${ansicht}" aria-current="${S.ansicht === ansicht}">${symbol}<span class="navname">${label}</span>${ansicht === 'pausiert' ? `<span class="navzahl">${z.pausiert}</span>` : ''}</button>`;
  archiv.innerHTML =
    '<div class="navkopf">Archiv</div>' +
    item('pausiert', 'Pausiert', `<span style="color:var(--pause)">${ico('pause', 18)}</span>`) +
    item('erledigt', 'Erledigt', `<span style="color:var(--ok)">${ico('check', 18)}</span>`) +
    item('papierkorb', 'Papierkorb', `<span style="color:#8e8e93">${ico('bin', 18)}</span>`);

  $('#heuteText').textContent = heuteLang();
  zeichneBottombar(z);
  $('#titel').textContent = titelText();
  $('#quickaddWrap').hidden = S.ansicht === 'papierkorb' || S.ansicht === 'erledigt';
}

function titelText() {
  const kat = katVon(S.kategorie);
  if (S.ansicht !== 'offen') return ANSICHTEN[S.ansicht];
  if (S.modus !== 'alle') return MODI[S.modus] + (kat ? ` · ${kat.name}` : '');
  return kat ? kat.name : 'Alle Einträge';
}

function zeichneBottombar(z) {
  const offen = S.ansicht === 'offen';
  const knopf = (nav, modus, label, symbol, aktuell, n) =>
    `<button type="button" class="bbtn" data-nav="${nav}"${modus ? ` data-modus="${modus}"` : ''} aria-current="${aktuell}">${ico(symbol, 24)}${badge(n)}<span>${label}</span></button>`;
  $('#bottombar').innerHTML =
    knopf('b-alle', '', 'Alle', 'list', offen && S.modus === 'alle' && S.kategorie == null, 0) +
    knopf('modus', 'dringend', 'Dringend', 'flag', offen && S.modus === 'dringend', z.dringend) +
    knopf('modus', 'faellig', 'Fällig', 'excl', offen && S.modus === 'faellig', z.faellig) +
    knopf('modus', 'wichtig', 'Priorität', 'stufen', offen && S.modus === 'wichtig', 0) +
    knopf('mehr', '', 'Mehr', 'dots', !offen, 0);
}

function zeichneChips() {
  const chips = $('#chips');
  const fokus = fokusSchluessel(chips);
  chipsZeichnen();
  fokusWieder(chips, fokus);
}

function chipsZeichnen() {
  const teile = [];
  const kopt = S.kategorien.map((k) => `<option value="${Number(k.id)}"${S.kategorie === k.id ? ' selected' : ''}>${esc(k.name)}</option>`);
  teile.push(`<label class="chip katsel${S.kategorie != null ? ' an' : ''}"><select data-filter="kategorie" aria-label="Kategorie"><option value="">Alle Kategorien</option>${kopt.join('')}</select></label>`);
  const aktiv = S.personen.filter((p) => !p.archiviert);
  if (aktiv.length) {
    const popt = aktiv.map((p) => `<option value="${Number(p.id)}"${S.person === p.id ? ' selected' : ''}>${esc(p.name)}</option>`);
    teile.push(`<label class="chip personsel${S.person != null ? ' an' : ''}"><select data-filter="person" aria-label="Person"><option value="">Alle Personen</option>${popt.join('')}</select></label>`);
  }
  for (const k of S.kategorien.slice(0, 6))
    teile.push(`<button type="button" class="chip katchip" data-nav="kat" data-kat="${Number(k.id)}" aria-pressed="${S.kategorie === k.id}"><span class="punkt" style="background:${katFarbe(k)}"></span><span class="chipname">${esc(k.name)}</span></button>`);
  $('#chips').innerHTML = teile.join('');
}

function wechsle(ansicht) {
  if (ansicht === 'offen' && S.ansicht === 'offen') S.kategorie = null;
  S.ansicht = ansicht;
}

function neuLaden() {
  sucheUebernehmen();
  // Scrolled up before anything is redrawn, so that the scrolling lays out nothing new.
  $('#liste').scrollTop = 0;
  // A new mode keeps the server's query: the loaded list is regrouped at once, and drawn again
  // when the reload answers.
  if (listeZurAbfrage()) {
    zeichneNav();
    zeichneListe();
  }
  laden().catch(fehler);
}

// One handler for every navigation element of the page (data-nav).
function navKlick(el) {
  const nav = el.dataset.nav;
  if (nav === 'einstellungen' || nav === 'mehr') {
    einstellungen();
    return;
  }
  if (nav === 'import') {
    einstellungen('import');
    return;
  }
  if (nav === 'ansicht') wechsle(el.dataset.ansicht);
  else if (nav === 'modus') {
    const m = el.dataset.modus;
    S.modus = S.ansicht === 'offen' && S.modus === m ? 'alle' : m;
    S.ansicht = 'offen';
  } else if (nav === 'alle') {
    S.ansicht = 'offen';
    S.kategorie = null;
  } else if (nav === 'b-alle') {
    S.ansicht = 'offen';
    S.kategorie = null;
    S.modus = 'alle';
  } else if (nav === 'kat') {
    const id = Number(el.dataset.kat);
    S.ansicht = 'offen';
    S.kategorie = S.kategorie === id ? null : id;
  } else if (nav === 'ueberall') {
    S.ansicht = el.dataset.ansicht;
    S.modus = 'alle';
    S.kategorie = null;
    S.person = null;
  } else if (nav !== 'nochmal') return;
  neuLaden();
}

function filterWahl(sel) {
  const v = sel.value === '' ? null : Number(sel.value);
  if (sel.dataset.filter === 'kategorie') S.kategorie = v;
  else S.person = v;
  neuLaden();
}

let suchUhr = null;

function sucheEingabe() {
  clearTimeout(suchUhr);
  suchUhr = setTimeout(neuLaden, 180);
}

// The list always shows what the search box shows, whatever changed the box (typing, its clear
// button, the browser's own keys): every load takes the box's text, a view chosen while the
// typing pause runs included. Answers whether the search changed.
function sucheUebernehmen() {
  clearTimeout(suchUhr);
  suchUhr = null;
  const text = $('#suche').value.trim();
  if (text === S.suche) return false;
  S.suche = text;
  return true;
}

// Leaving the box shows its text at once, without waiting for the pause.
function sucheVerlassen() {
  if (suchUhr || sucheUebernehmen()) neuLaden();
}

export { zeichneNav, zeichneChips, neuLaden, navKlick, filterWahl, sucheEingabe, sucheVerlassen };
