// The detail pane: opening, reloading and closing an entry. The pane shows the entry's head and
// its sub-items; the full editor builds on `oeffne`, `zeichneDetail` and `detailNeuLaden`.

async function oeffne(id, optionen = {}) {
  S.auswahl = id;
  markiere(id);
  let detail;
  try {
    detail = await api('GET', `/api/eintraege/${id}`);
  } catch (e) {
    fehler(e);
    return;
  }
  if (S.auswahl !== id) return;
  S.detail = detail;
  zeichneDetail(optionen);
  if (!optionen.ohneSchieben) $('#detail').classList.add('open');
}

async function detailNeuLaden() {
  if (!S.detail) return;
  const id = S.detail.id;
  const pane = $('#detail');
  const scroll = pane.scrollTop;
  try {
    S.detail = await api('GET', `/api/eintraege/${id}`);
  } catch (e) {
    schliesseDetail();
    return;
  }
  zeichneDetail({ ohneFokus: true });
  pane.scrollTop = scroll;
}

function schliesseDetail() {
  S.detail = null;
  S.auswahl = null;
  markiere(null);
  const pane = $('#detail');
  pane.classList.remove('open');
  pane.innerHTML = '<div class="platzhalter"><div class="pt">Kein Eintrag ausgewählt</div><div class="pz">Einen Eintrag anklicken oder oben einen neuen anlegen.</div></div>';
  ziehflaechen();
}

function zeichneDetail() {
  const d = S.detail;
  const pane = $('#detail');
  if (!d) return;
  const unter = (d.unterpunkte || []).map((u) => zeileHtml(u, true)).join('');
  const link = d.link && sichererLink(d.link);
  pane.innerHTML =
    `<div class="dkopf"><button type="button" class="rund" data-detail="zu" aria-label="Zurück">${ico('back', 18)}</button></div>` +
    `<div class="dkoerper"><h2 class="dtitel">${esc(d.titel)}</h2><div class="zmeta">${metaTeile(d, false).join('')}</div>` +
    (link ? `<p><a href="${esc(link)}" target="_blank" rel="noopener noreferrer">${ico('link', 14)} ${esc(domainVon(link))}</a></p>` : '') +
    (d.beschreibung ? `<p class="dtext">${esc(d.beschreibung)}</p>` : '') +
    (unter ? `<div class="dunter">${unter}</div>` : '') +
    '</div>';
  ziehflaechen();
}

function ziehflaechen() {
  if (!MAC) return;
  for (const sel of ['#sidebar', '#topbar', '#toolbar', '#titelzeile', '#detail .dkopf', '#detail .platzhalter']) {
    const el = $(sel);
    if (el) el.setAttribute('data-fenster-ziehen', '');
  }
}
