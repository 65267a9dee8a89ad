// Page-wide handlers and the start-up sequence.

const tippt = (el) => !!(el && el.matches && el.matches('input, textarea, select'));

function tasteGedrueckt(ev) {
  const fokus = document.activeElement;
  const k = taste(ev);
  if (k === 'Escape') {
    if ($('.pop')) schliessePop();
    else if ($('.overlay')) {
      const zu = $('.overlay [data-schliessen]');
      if (zu) zu.click();
    } else if (tippt(fokus)) {
      // Escape only leaves the field: the search box keeps its text (and the list its filter).
      if (fokus.matches('input[type="search"]')) ev.preventDefault();
      feldVerlassen(fokus);
    } else if (S.detail && !gehaltenMelden()) schliesseDetail();
    return;
  }
  if (k === 'Tab' && detailAlsBlatt(fokus)) tabFangen(ev, $('#detail'));
  if (toastTaste(ev)) return;
  // Behind the settings sheet or a question the page's own keys rest.
  if (tippt(fokus) || ev.metaKey || ev.ctrlKey || ev.altKey || offenesBlatt()) return;
  if (k === '/') {
    ev.preventDefault();
    $('#suche').focus();
  } else if (k === 'w' || k === 'W') {
    if (!$('#wuerfel').hidden) wuerfeln();
  } else if (k === 'n') {
    ev.preventDefault();
    if (S.ansicht === 'erledigt' || S.ansicht === 'papierkorb') {
      S.ansicht = 'offen';
      zeichneNav(); // shows the quick-add field at once, before the list arrives
      neuLaden();
    }
    $('#neu').focus();
  } else if (k === 'Enter' && fokus && fokus.matches('#liste .zeile')) {
    // From the keyboard the entry is opened with the focus on its title, so the pane is one key away.
    oeffne(Number(fokus.dataset.id), { feld: 'dTitel' });
  }
}

// Escape in a field leaves it; in the pane the focus goes to the pane's close button, so it stays
// in the pane and a second Escape closes the entry.
function feldVerlassen(feld) {
  const zu = feld.closest('#detail') && $$('#detail [data-detail="zu"]').filter((b) => b.getClientRects().length).pop();
  if (zu) zu.focus();
  else feld.blur();
}

// The pane lies open as a sheet over the list (the middle and narrow layouts): Tab stays inside it,
// and from the list it goes into it, never to the parts of the list under the sheet.
function detailAlsBlatt(fokus) {
  const pane = $('#detail');
  if (!pane.classList.contains('open') || window.getComputedStyle(pane).position !== 'fixed') return false;
  return !(fokus && fokus.closest('.pop, #toast, .overlay'));
}

function seiteKlick(ev) {
  const ziel = ev.target;
  const nav = ziel.closest('[data-nav]');
  if (nav) {
    navKlick(nav);
    return;
  }
  const kopf = ziel.closest('#liste .gkopf');
  if (kopf) {
    gruppeUmschalten(kopf.dataset.g);
    return;
  }
  if (ziel.closest('#wuerfel')) {
    wuerfeln();
    return;
  }
  if (ziel.closest('[data-detail="zu"]')) {
    if (!gehaltenMelden()) schliesseDetail();
    return;
  }
  if (ziel.closest('#liste .zeile, #detail .zeile')) zeilenKlick(ev);
}

function einrichten() {
  iconsEinsetzen();
  $('#btnEinst .ico').innerHTML = ico('sliders', 18);
  $('#icoSuche').innerHTML = ico('lupe', 15);
  $('#icoNeu').innerHTML = ico('plus', 16);
  $('#wuerfel').innerHTML = ico('wuerfel', 18);
  if (MAC) document.documentElement.classList.add('mac');

  // Help buttons answer first, also on touch screens where tooltips never show.
  document.addEventListener('click', (ev) => {
    const h = ev.target.closest && ev.target.closest('.hilfe');
    if (!h) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    toast(h.dataset.hilfe || h.title);
  }, true);
  document.addEventListener('click', seiteKlick);
  document.addEventListener('keydown', tasteGedrueckt);
  document.addEventListener('pointerdown', (ev) => {
    if (!ev.target.closest('.pop') && !ev.target.closest('[data-a="verschieben"]')) schliessePop();
  });
  $('#liste').addEventListener('pointerdown', eintragZiehen);
  document.addEventListener('change', (ev) => {
    if (ev.target.matches('#chips select[data-filter]')) filterWahl(ev.target);
  });
  $('#suche').addEventListener('input', sucheEingabe);
  $('#suche').addEventListener('search', sucheEingabe);
  $('#suche').addEventListener('blur', sucheVerlassen);
  $('#neu').addEventListener('keydown', (ev) => {
    if (taste(ev) === 'Enter' && !ev.isComposing) schnellAnlegen(ev.target);
  });

  // Files dragged onto the window must never make it navigate away.
  const mitDateien = (ev) => ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes('Files');
  for (const art of ['dragover', 'drop']) {
    window.addEventListener(art, (ev) => {
      if (mitDateien(ev)) ev.preventDefault();
    });
  }

  if (window.__KH_VERSION) {
    document.addEventListener('contextmenu', (ev) => {
      const t = ev.target;
      if (t.closest && t.closest('input, textarea, [contenteditable=""], [contenteditable="true"]')) return;
      const auswahl = window.getSelection && String(window.getSelection()).trim();
      if (auswahl) return;
      ev.preventDefault();
    });
  }

  setInterval(abgleichPruefen, 10000);
  setInterval(() => {
    if (S.heute && isoVon(new Date()) !== S.heute) stammdaten().then(laden).catch(() => {});
  }, 60000);
  window.addEventListener('focus', () => {
    stammdaten().then(laden).catch(() => {});
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      abgleichWecken();
      setTimeout(widgetOeffnen, 300);
    } else detailSichern(true);
  });
  window.addEventListener('pagehide', () => detailSichern(true));
  ziehflaechen();
}

async function start() {
  try {
    await geraetLaden();
    const st = lese('kh-start', 'alle');
    const startKat = typeof st === 'string' && st.startsWith('kat:') ? Number(st.slice(4)) : null;
    if (typeof st === 'string' && Object.prototype.hasOwnProperty.call(MODI, st)) S.modus = st;
    // The list is asked for while the categories load; when the start category turns out not
    // to exist, laden() asks again without it.
    S.kategorie = startKat;
    const vorab = ladenHolen();
    maskenAlsBitmaps().catch(() => {}); // the SVG masks stay
    await stammdaten();
    if (!S.kategorien.some((k) => k.id === startKat)) S.kategorie = null;
    zeigeWuerfel();
    await laden(vorab);
  } catch (e) {
    $('#liste').innerHTML = leerBlock('', 'Keine Verbindung zu Merivo', e && e.message ? e.message : String(e));
    return;
  }
  abgleichPruefen();
  widgetOeffnen();
  api('GET', '/api/update')
    .then((u) => {
      S.upd = u;
      if (u && u.moeglich) {
        setTimeout(() => {
          updateFaellig();
          setInterval(updateFaellig, 3600000);
        }, 4000);
      }
    })
    .catch(() => {});
}

window.einstellungen = einstellungen;
window.updateSuchen = updateSuchen;
window.widgetOeffnen = widgetOeffnen;
einrichten();
start();
