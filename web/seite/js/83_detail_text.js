// The formatted description: lists, paragraphs and links; and list continuation while typing.

const AUFZAEHLUNG = /^([ \t]*)([*\-•–])\s+(.*)$/;
const NUMMERIERT = /^([ \t]*)(\d+)([.)])\s+(.*)$/;

function einrueckung(vorne) {
  let n = 0;
  for (const z of vorne) n += z === '\t' ? 2 : 1;
  return n;
}

// Addresses are found in the raw line and every piece is escaped on its own: escaping first would
// break addresses with "&" and could be tricked into markup.
function verlinkt(zeile) {
  const teile = [];
  let rest = 0;
  for (const m of zeile.matchAll(/https?:\/\/[^\s<]+/gi)) {
    let adresse = m[0];
    while (/[.,;:!?)\]]$/.test(adresse)) adresse = adresse.slice(0, -1);
    if (!/^https?:\/\/./i.test(adresse)) continue;
    teile.push(esc(zeile.slice(rest, m.index)));
    teile.push(`<a href="${esc(adresse)}" target="_blank" rel="noopener noreferrer">${esc(adresse)}</a>`);
    rest = m.index + adresse.length;
  }
  teile.push(esc(zeile.slice(rest)));
  return teile.join('');
}

function textHtml(text) {
  const aus = [];
  let liste = null;
  let absatz = [];
  const absatzEnde = () => {
    if (absatz.length) aus.push(`<p>${absatz.join('<br>')}</p>`);
    absatz = [];
  };
  const listeEnde = () => {
    if (liste) aus.push(`</${liste}>`);
    liste = null;
  };
  const punkt = (art, vorne, inhalt, start) => {
    absatzEnde();
    if (liste !== art) {
      listeEnde();
      aus.push(art === 'ol' && start !== 1 ? `<ol start="${start}">` : `<${art}>`);
      liste = art;
    }
    aus.push(`<li${einrueckung(vorne) >= 2 ? ' class="tief"' : ''}>${verlinkt(inhalt)}</li>`);
  };
  for (const zeile of String(text ?? '').replace(/\r/g, '').split('\n')) {
    let m;
    if ((m = zeile.match(AUFZAEHLUNG))) punkt('ul', m[1], m[3]);
    else if ((m = zeile.match(NUMMERIERT))) punkt('ol', m[1], m[4], Number(m[2]));
    else if (!zeile.trim()) {
      absatzEnde();
      listeEnde();
    } else {
      listeEnde();
      absatz.push(verlinkt(zeile));
    }
  }
  absatzEnde();
  listeEnde();
  return aus.join('');
}

// Enter on a list line goes on with the same marker (or the next number); on an empty item it
// removes the marker and ends the list.
function aufzaehlungWeiter(ev) {
  const el = ev.target;
  if (taste(ev) !== 'Enter' || ev.shiftKey || ev.isComposing || el.selectionStart !== el.selectionEnd) return;
  const pos = el.selectionStart;
  const text = el.value;
  const anfang = text.lastIndexOf('\n', pos - 1) + 1;
  const endeRoh = text.indexOf('\n', pos);
  const ende = endeRoh === -1 ? text.length : endeRoh;
  const zeile = text.slice(anfang, ende);
  let m;
  let weiter;
  let inhalt;
  if ((m = zeile.match(AUFZAEHLUNG))) {
    weiter = `${m[1]}${m[2]} `;
    inhalt = m[3];
  } else if ((m = zeile.match(NUMMERIERT))) {
    weiter = `${m[1]}${Number(m[2]) + 1}. `;
    inhalt = m[4];
  } else if ((m = zeile.match(/^([ \t]*)([*\-•–]|\d+[.)])\s*$/))) {
    inhalt = '';
  } else return;
  ev.preventDefault();
  if (!inhalt.trim()) el.setRangeText('', anfang, ende, 'end');
  else el.setRangeText(`\n${weiter}`, pos, pos, 'end');
  anpassen(el);
}

export { textHtml, aufzaehlungWeiter };
