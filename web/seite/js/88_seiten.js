// Pages of the settings sheet that talk to the outer parts: import, sync, agents, updates.

const TAG_MS = 86400000;
// Where the installed program lives when the running one is not inside its application folder.
const BEFEHL_STANDARD = MAC ? '/Applications/Merivo.app/Contents/MacOS/merivo' : '/opt/Merivo.app/Contents/MacOS/merivo';

function weitereKlicks(el) {
  const aktion = {
    alle: () => importAlle(true),
    keine: () => importAlle(false),
    irow: () => importUmschalten(Number(el.dataset.i)),
    importieren: importieren,
    agentschalter: () => agentSetzen({ ein: !(AGENT && AGENT.ein) }),
    agentneu: agentNeu,
    kopieren: () => kopieren(el),
    abgleichschalter: abgleichSchalten,
    suchen: () => updateSuchen(true),
    installieren: updateInstallieren,
  }[el.dataset.e];
  if (aktion) aktion();
}

function weitereAenderungen(el) {
  if (el.dataset.e === 'datei' && el.files && el.files[0]) {
    importVorschau(el.files[0]);
    el.value = '';
  } else if (el.dataset.e === 'geraetname') geraetNennen(el);
}

function weitereTasten(ev) {
  if (ev.target.dataset.e === 'geraetname') {
    ev.preventDefault();
    ev.target.blur();
  }
}

// ---- Import ----

function zeichneImport(ziel) {
  ziel.innerHTML =
    '<p class="eintro">Übernimmt Einträge aus <b>Excel</b> oder <b>Numbers</b> (als CSV), aus einem Kalender (ICS), aus <b>Todoist</b> (Projekt → „Als CSV exportieren“), aus Evernote (Notizen exportieren als .enex) und aus Microsoft To Do (über Outlook: Aufgaben als CSV exportieren). Spalten wie „Aufgabe“, „Fällig“, „Intervall“, „Zuletzt erledigt“, „Kategorie“ werden automatisch erkannt, auf Deutsch und Englisch. Aus Excel: „Speichern unter“ → CSV.</p>' +
    `<div class="iablage" id="importAblage"><input type="file" data-e="datei" accept=".csv,.tsv,.txt,.ics,.enex,text/csv,text/calendar" hidden>` +
    `<span class="irund">${ico('hoch', 20)}</span><button type="button" class="iwahl">Datei auswählen</button><span class="ioder">oder hierher ziehen · CSV, ICS oder ENEX</span></div>` +
    '<div id="importVorschau"></div>';
  const ablage = $('#importAblage', ziel);
  // The whole zone opens the file chooser; its button is the zone's way in for the keyboard.
  const datei = $('input[type="file"]', ablage);
  ablage.addEventListener('click', (ev) => {
    if (ev.target !== datei) datei.click();
  });
  ablage.addEventListener('dragover', (ev) => {
    ev.preventDefault();
    ablage.classList.add('drueber');
  });
  ablage.addEventListener('dragleave', () => ablage.classList.remove('drueber'));
  ablage.addEventListener('drop', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    ablage.classList.remove('drueber');
    const datei = ev.dataTransfer && ev.dataTransfer.files[0];
    if (datei) importVorschau(datei);
  });
  if (S.imp) zeichneVorschau();
}

// Spreadsheet programs on Windows often save Windows-1252; anything that is not valid UTF-8 is read so.
async function dateiText(datei) {
  const bytes = await datei.arrayBuffer();
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

// The server reads request bodies up to 20 MiB; a larger file is named at once, before it is read.
const IMPORT_GRENZE = 20 * 1024 * 1024;
const IMPORT_ZU_GROSS = 'Die Datei ist zu groß. Importiert werden Dateien bis 20 MB.';

async function importVorschau(datei) {
  if (datei.size > IMPORT_GRENZE) {
    fehler(new Error(IMPORT_ZU_GROSS));
    return;
  }
  let v;
  try {
    const text = await dateiText(datei);
    v = await api('POST', '/api/import/vorschau', { dateiname: datei.name, text });
  } catch (e) {
    // A file just under the limit may grow past it as text (escaped control characters).
    fehler(e && e.status === 413 ? new Error(IMPORT_ZU_GROSS) : e);
    return;
  }
  const eintraege = (v && v.eintraege) || [];
  S.imp = { ...v, eintraege, datei: datei.name, an: eintraege.map((z) => !z.doppelt && !z.vergangen) };
  if ($('#importVorschau')) zeichneVorschau();
  else einstellungen('import');
}

// Redrawn after every choice; the focus stays on the control that made it (a row's box, or the
// switch between "Alle" and "Keine", which changes its name).
function zeichneVorschau() {
  const ziel = $('#importVorschau');
  if (!ziel || !S.imp) return;
  const fokus = document.activeElement && ziel.contains(document.activeElement) ? vorschauFokus(document.activeElement) : null;
  vorschauZeichnen(ziel);
  const el = fokus && $(fokus, ziel);
  if (el) el.focus({ preventScroll: true });
}

function vorschauFokus(el) {
  const zeile = el.closest('.irow');
  if (zeile) return `.irow[data-i="${Number(zeile.dataset.i)}"] .icheck`;
  if (el.matches('[data-e="alle"], [data-e="keine"]')) return '[data-e="alle"], [data-e="keine"]';
  return el.dataset.e ? `[data-e="${el.dataset.e}"]` : null;
}

function vorschauZeichnen(ziel) {
  const ablage = $('#importAblage');
  ablage.classList.add('klein');
  $('.iwahl', ablage).textContent = 'Andere Datei wählen';
  const n = S.imp.eintraege.length;
  const alleAn = S.imp.an.every(Boolean);
  const gewaehlt = S.imp.an.filter(Boolean).length;
  const umschalter = n ? `<button type="button" class="eklein" data-e="${alleAn ? 'keine' : 'alle'}">${alleAn ? 'Keine' : 'Alle'}</button>` : '';
  const spalten = (S.imp.spalten || []).map(([kopf, feld]) => `<span class="ichip">${esc(kopf)} → ${esc(feld)}</span>`).join('');
  const hinweise = (S.imp.hinweise || []).map((h) => `<div class="ihinweis">${esc(h)}</div>`).join('');
  const zeilen = S.imp.eintraege.map((z, i) => vorschauZeile(z, i)).join('');
  ziel.innerHTML =
    `<div class="ikopf"><span><b>${esc(S.imp.datei)}</b> · ${n} ${n === 1 ? 'Eintrag erkannt' : 'Einträge erkannt'}</span>${umschalter}</div>` +
    (spalten ? `<div class="ispalten">${spalten}</div>` : '') + hinweise +
    `<div class="egruppe izeilen">${zeilen}</div>` +
    `<div class="ifuss"><button type="button" class="istark" data-e="importieren"${gewaehlt ? '' : ' disabled'}>${gewaehlt} ${gewaehlt === 1 ? 'Eintrag übernehmen' : 'Einträge übernehmen'}</button></div>`;
}

function vorschauZeile(z, i) {
  const an = S.imp.an[i];
  const meta = [];
  if (z.faellig) meta.push(`<span${z.vergangen ? ' class="ikoralle"' : ''}>${esc(datumLang(z.faellig))}</span>`);
  if (z.intervall_anzahl) {
    const iv = ivText({ anzahl: z.intervall_anzahl, einheit: z.intervall_einheit });
    meta.push(`<span>${esc(iv + (z.zuletzt ? ' ab Erledigung' : ''))}</span>`);
  }
  if (z.kategorie) meta.push(`<span>${esc(z.kategorie)}</span>`);
  if (z.person) meta.push(`<span>${esc(z.person)}</span>`);
  if (z.hoch) meta.push('<span class="iviolett">hoch</span>');
  if (z.doppelt) meta.push('<span class="igelb">schon vorhanden</span>');
  if (z.vergangen) meta.push('<span class="igelb">einmalig, vorbei</span>');
  const notizen = (z.hinweise || []).length ? `<div class="igelb">${esc(z.hinweise.join(' · '))}</div>` : '';
  return `<div class="irow${an ? '' : ' aus'}${z.eltern != null ? ' kind' : ''}" data-e="irow" data-i="${i}">` +
    `<button type="button" class="icheck" role="checkbox" aria-checked="${an}" aria-label="Übernehmen: ${esc(z.titel)}">${an ? ico('check', 14, 3) : ''}</button>` +
    `<div class="itext"><div class="ititel">${esc(z.titel)}</div>${meta.length ? `<div class="imeta">${meta.join('')}</div>` : ''}${notizen}</div></div>`;
}

function importUmschalten(i) {
  if (!S.imp || i < 0 || i >= S.imp.an.length) return;
  S.imp.an[i] = !S.imp.an[i];
  zeichneVorschau();
}

function importAlle(an) {
  if (!S.imp) return;
  S.imp.an = S.imp.an.map(() => an);
  zeichneVorschau();
}

// The kept rows in order; a parent index points into the kept rows, or is null when the parent
// was dropped or does not come before its child.
function importZeilen(vorschau) {
  const neu = new Map();
  const zeilen = [];
  vorschau.eintraege.forEach((z, i) => {
    if (!vorschau.an[i]) return;
    const { doppelt, ...zeile } = z;
    void doppelt;
    zeile.eltern = z.eltern != null && neu.has(z.eltern) ? neu.get(z.eltern) : null;
    neu.set(i, zeilen.length);
    zeilen.push(zeile);
  });
  return zeilen;
}

async function importieren() {
  if (!S.imp) return;
  const knopf = $('[data-e="importieren"]');
  if (knopf) {
    knopf.disabled = true;
    knopf.textContent = 'Wird übernommen …';
  }
  let r;
  try {
    r = await api('POST', '/api/import', { format: S.imp.format, eintraege: importZeilen(S.imp) });
  } catch (e) {
    fehler(e);
    zeichneVorschau();
    return;
  }
  einstellungenZu(true);
  S.ansicht = 'offen';
  S.kategorie = null;
  try {
    await stammdaten();
    await laden();
  } catch (e) {
    fehler(e);
  }
  const n = r.angelegt;
  const neu = (r.kategorien_neu || []).map((k) => `Kategorie „${k}“`).concat((r.personen_neu || []).map((p) => `Person „${p}“`));
  toast(`${n} ${n === 1 ? 'Eintrag übernommen' : 'Einträge übernommen'}${neu.length ? ` · neu: ${neu.join(', ')}` : ''}`);
}

// A file dropped anywhere on the window (outside the import page's own area) starts a preview.
window.addEventListener('drop', (ev) => {
  const dateien = ev.dataTransfer && ev.dataTransfer.files;
  if (!dateien || !dateien.length) return;
  ev.preventDefault();
  importVorschau(dateien[0]);
});

// ---- Sync ----

function wann(t) {
  if (!t) return 'noch nie';
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return 'noch nie';
  const m = Math.round((Date.now() - d.getTime()) / 60000);
  if (m < 1) return 'gerade eben';
  if (m < 60) return `vor ${m} Min.`;
  if (m < 1440) return `vor ${Math.round(m / 60)} Std.`;
  return datumLang(isoVon(d));
}

function geraetArt(art) {
  const a = String(art || '');
  const namen = { mac: 'Mac', linux: 'Linux', iphone: 'iPhone', ipad: 'iPad' };
  const symbol = a === 'mac' || a === 'linux' ? 'monitor' : a === 'ipad' ? 'tablet' : 'telefon';
  return { name: namen[a] || a, symbol };
}

async function zeichneAbgleich() {
  const ziel = $('#abgleichSeite');
  if (!ziel) return;
  if (document.activeElement && document.activeElement.id === 'eGeraetName') return;
  if (S.abgleich === undefined) {
    try {
      S.abgleich = await api('GET', '/api/abgleich');
    } catch (e) {
      S.abgleich = null;
    }
    if (!ziel.isConnected) return;
  }
  const z = S.abgleich || { ein: false };
  let status;
  let punkt;
  if (!z.ein) [status, punkt] = ['Aus – Einträge bleiben nur auf diesem Gerät', 'grau'];
  else if (z.fehler) [status, punkt] = [`Fehler: ${z.fehler}`, 'rot'];
  else if (z.aktiv) [status, punkt] = [`Aktiv · abgeglichen ${wann(z.letzter)}`, 'gruen'];
  else [status, punkt] = [z.hinweis || 'Wird eingerichtet …', 'grau'];
  const teile = [`<div class="egruppe ehero">${kachelIcon(seiteVon('icloud'), true)}<div class="eztext"><span class="ezt">Abgleich über iCloud</span>` +
    `<span class="estatus"><i class="epunkt ${punkt}"></i><span id="abgleichStatus">${esc(status)}</span></span></div>` +
    `<div class="ezctl">${schalter('eAbgleich', !!z.ein, 'Abgleich über iCloud', ' data-e="abgleichschalter"')}</div></div>`];
  // Information beside the state (entries a merge moved to keep the tree in order), never an error.
  const mitteilungen = z.ein && Array.isArray(z.mitteilungen) ? z.mitteilungen.filter((m) => typeof m === 'string' && m) : [];
  if (mitteilungen.length) {
    teile.push(`<div class="egruppe" id="abgleichMitteilungen" role="status">${mitteilungen.map((m) => `<p class="emitteilung">${esc(m)}</p>`).join('')}</div>`);
  }
  if (z.ein) {
    const geraete = Array.isArray(z.geraete) ? z.geraete : [];
    const ich = geraete.find((g) => g && g.ich);
    const eigene = geraetArt(ich ? ich.art : (MAC ? 'mac' : 'linux'));
    const andere = geraete.filter((g) => g && !g.ich).map((g) => {
      const art = geraetArt(g.art);
      const unter = art.name + (g.version ? ` · Merivo ${g.version}` : '');
      return `<div class="ezeile egeraet"><div class="eztext"><span class="ezt">${esc(g.name)}</span><span class="ezk">${esc(unter)}</span></div>` +
        `<div class="ezctl"><span class="ezk">${esc(wann(g.zuletzt))}</span><span class="eblau">${ico(art.symbol, 20)}</span></div></div>`;
    });
    if (z.aktiv && !andere.length) andere.push('<p class="ehinweis">Noch kein anderes Gerät. Merivo auf einem weiteren Mac, iPhone oder iPad mit demselben Apple-Konto öffnen.</p>');
    teile.push(geraeteGruppe(eigene, z, andere));
  }
  teile.push('<p class="ehinweis">Einträge, Kategorien, Personen und Vorlagen gleichen sich zwischen allen Geräten mit demselben Apple-Konto ab, auch nach Zeiten ohne Internet. Einstellungen wie die Startansicht bleiben je Gerät.</p>');
  ziel.innerHTML = teile.join('');
}

function geraeteGruppe(eigene, z, andere) {
  return ('<h3 class="ekopfzeile">Geräte</h3><div class="egruppe">' +
    eZeile({ titel: 'Dieses Gerät', fuer: 'eGeraetName', control: `<input type="text" id="eGeraetName" data-e="geraetname" value="${esc(z.name || '')}" placeholder="z. B. iPad Küche" autocomplete="off"><span class="eblau">${ico(eigene.symbol, 20)}</span>` }) +
    andere.join('') + '</div>');
}

function abgleichGezeigt() {
  zeichneAbgleich();
}

async function abgleichSchalten() {
  const an = !(S.abgleich && S.abgleich.ein);
  try {
    S.abgleich = await api('PUT', '/api/abgleich', { ein: an });
  } catch (e) {
    fehler(e);
    return;
  }
  zeichneAbgleich();
  setTimeout(abgleichPruefen, 1500);
}

async function geraetNennen(feld) {
  try {
    S.abgleich = await api('PUT', '/api/abgleich', { name: feld.value });
  } catch (e) {
    fehler(e);
    return;
  }
  toast('Gerätename gespeichert');
  if (document.activeElement !== feld) zeichneAbgleich();
}

// ---- Agents ----

// The path stays inside double quotes; the characters a shell still reads there are escaped.
function shellPfad(pfad) {
  return `"${String(pfad).replace(/["$`\\]/g, '\\$&')}"`;
}

function agentKonfiguration(befehl) {
  return JSON.stringify({ mcpServers: { merivo: { command: befehl, args: ['--mcp'] } } }, null, 2);
}

function agentBefehl(befehl) {
  return `claude mcp add merivo -- ${shellPfad(befehl)} --mcp`;
}

function codeBlock(titel, text, id) {
  return `<div class="ecode"><div class="ecodekopf"><span>${esc(titel)}</span><button type="button" class="eklein" data-e="kopieren">Kopieren</button></div>` +
    `<pre class="code"${id ? ` id="${id}"` : ''}>${esc(text)}</pre></div>`;
}

let AGENT = null;

async function zeichneAgent(ziel) {
  const inhalt = ziel;
  if (!inhalt) return;
  try {
    AGENT = await api('GET', '/api/agent');
  } catch (e) {
    if (inhalt.isConnected) inhalt.innerHTML = `<p class="efehler">${esc(e.message)}</p>`;
    return;
  }
  if (!inhalt.isConnected) return;
  // A redraw keeps the experts' section open, so a new key stays in sight.
  const fachOffen = !!inhalt.querySelector('details.efach[open]');
  const a = AGENT || {};
  const befehl = a.befehl || BEFEHL_STANDARD;
  const kachel = (t, s) => `<div class="ekachelbox"><b>${esc(t)}</b><span>${esc(s)}</span></div>`;
  const teile = [`<div id="agentSeite"><div class="egruppe ehero">${kachelIcon(seiteVon('agenten'), true)}<div class="eztext"><span class="ezt">Zugriff für Agenten</span>` +
    `<span class="estatus"><i class="epunkt ${a.ein ? 'gruen' : 'grau'}"></i><span>${a.ein ? 'An – auch wenn Merivo geschlossen ist' : 'Aus'}</span></span></div>` +
    `<div class="ezctl">${schalter('eAgent', !!a.ein, 'Zugriff für Agenten', ' data-e="agentschalter"')}</div></div>`,
  `<div class="ekacheln">${kachel('Fragen', '„Was ist diese Woche fällig?“')}${kachel('Anlegen und planen', '„Pool: alle zwei Wochen Filter reinigen“')}${kachel('Erledigen', 'Löschen kann ein Agent nichts. Seine Einträge tragen die Quelle „Agent“.')}</div>`];
  if (a.ein) {
    teile.push('<h3 class="ekopfzeile">Mit Claude verbinden</h3>' +
      codeBlock('Claude-App am Mac: Einstellungen → Entwickler → Konfiguration bearbeiten, diesen Text einfügen, Claude neu starten', agentKonfiguration(befehl), 'agentJson') +
      codeBlock('Claude Code: diesen Befehl einmal im Terminal ausführen', agentBefehl(befehl), 'agentBefehl'));
    teile.push(`<details class="efach"${fachOffen ? ' open' : ''}><summary>Für andere Agenten (Fachleute)</summary>` +
      '<p class="ehinweis">Agenten, die Merivo über eine Internet-Adresse auf diesem Mac ansprechen, brauchen dafür Merivo geöffnet und den Zugangsschlüssel. Der Schlüssel ist wie ein Passwort: Wer ihn hat, kommt an deine Aufgaben. Für Claude oben ist er nicht nötig.</p>' +
      codeBlock('Adresse', a.url || '', 'agentUrl') + codeBlock('Zugangsschlüssel', a.schluessel || '', 'agentSchluessel') +
      '<div class="ezeile"><div class="eztext"><span class="ezk">Schlüssel verraten? Ein neuer macht den alten ungültig.</span></div>' +
      '<div class="ezctl"><button type="button" class="eklein" data-e="agentneu">Neuer Schlüssel</button></div></div></details>');
  }
  teile.push('</div>');
  inhalt.innerHTML = teile.join('');
}

function agentInhalt() {
  const seite = $('#agentSeite');
  return seite ? seite.parentElement : null;
}

async function agentSetzen(body) {
  try {
    await api('PUT', '/api/agent', body);
  } catch (e) {
    fehler(e);
  }
  await zeichneAgent(agentInhalt());
}

async function agentNeu() {
  try {
    await api('PUT', '/api/agent', { ein: true, neu: true });
  } catch (e) {
    fehler(e);
    return;
  }
  await zeichneAgent(agentInhalt());
  toast('Neuer Schlüssel erzeugt');
}

async function kopieren(knopf) {
  const block = knopf.closest('.ecode').querySelector('pre');
  try {
    await navigator.clipboard.writeText(block.textContent);
    toast('Kopiert');
  } catch (e) {
    const bereich = document.createRange();
    bereich.selectNodeContents(block);
    const auswahl = window.getSelection();
    auswahl.removeAllRanges();
    auswahl.addRange(bereich);
    toast(MAC ? 'Markiert – mit ⌘C kopieren' : 'Markiert – mit Strg+C kopieren');
  }
}

// ---- Updates and the about block ----

async function updateSuchen(laut) {
  let u;
  try {
    u = await api('POST', '/api/update/pruefen');
  } catch (e) {
    return;
  }
  if (!u || !u.moeglich) return;
  S.upd = u;
  if (!u.fehler) merke('kh-update-geprueft', Date.now());
  zeichneUpdate();
  if (u.verfuegbar) toast(`Merivo ${u.verfuegbar} ist da`, 'Installieren', updateInstallieren);
  else if (laut) {
    if (u.fehler) toast(u.fehler, null, null, true);
    else toast(`Merivo ${window.__KH_VERSION || 'Entwicklungsstand'} ist aktuell`);
  }
}

function updateFaellig() {
  if (Date.now() - (Number(lese('kh-update-geprueft', 0)) || 0) >= TAG_MS) updateSuchen();
}

let installUhr = null;

async function updateInstallieren() {
  try {
    S.upd = await api('POST', '/api/update/installieren');
    zeichneUpdate();
    toast('Update wird geladen … Merivo startet danach neu.');
  } catch (e) {
    fehler(e);
  }
  clearInterval(installUhr);
  installUhr = setInterval(async () => {
    let u;
    try {
      u = await api('GET', '/api/update');
    } catch (e) {
      return;
    }
    S.upd = u;
    if (u && u.laeuft) return;
    clearInterval(installUhr);
    installUhr = null;
    zeichneUpdate();
    if (u && u.fehler) toast(u.fehler, null, null, true);
  }, 2000);
}

function zeichneUpdate() {
  const ziel = $('#ueberMerivo');
  if (!ziel) return;
  const u = S.upd || {};
  const version = window.__KH_VERSION ? String(window.__KH_VERSION) : 'Entwicklungsstand';
  let status = '';
  let knopf = '';
  if (u.moeglich) {
    if (u.laeuft) status = esc('Update wird geladen und installiert …');
    else if (u.verfuegbar) status = esc(`Merivo ${u.verfuegbar} ist verfügbar${u.notizen ? ` – ${u.notizen}` : ''}`) + (u.fehler ? ` <span class="ikoralle">${esc(u.fehler)}</span>` : '');
    else if (u.fehler) status = `<span class="ikoralle">${esc(u.fehler)}</span>`;
    else if (u.geprueft || lese('kh-update-geprueft', null)) status = 'Diese Version ist aktuell.';
    else status = 'Sucht einmal am Tag nach Updates.';
    if (u.verfuegbar) knopf = `<button type="button" class="istark klein" data-e="installieren"${u.laeuft ? ' disabled' : ''}>Installieren</button>`;
    else knopf = `<button type="button" class="eklein" data-e="suchen">${ico('kreislauf', 14)} Suchen</button>`;
  }
  ziel.innerHTML = '<div class="ezeile eueber"><span class="elogo">M</span>' +
    `<div class="eztext"><span class="ezt">Merivo ${esc(version)}</span><span class="ezk" id="updateStatus">${status}</span></div><div class="ezctl">${knopf}</div></div>`;
}

export {
  weitereKlicks, weitereAenderungen, weitereTasten, zeichneImport, zeichneAbgleich, abgleichGezeigt,
  zeichneAgent, updateSuchen, updateFaellig, zeichneUpdate
};
