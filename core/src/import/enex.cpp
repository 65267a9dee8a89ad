/*
 * Reads Evernote export text into import rows by plain substring search for literal tags.
 * enex_lesen walks each <note> element; notiz_lesen turns a titled note into one row and then each
 * of its <task> elements into a row whose eltern is the note's position from the shared Sammler,
 * so tasks follow their note directly. Note content becomes plain text through enml_text: tags
 * dropped, block tags as line breaks, entities decoded, blank lines removed. Notes left out for a
 * done reminder are counted into one hint.
 */
#include "import/enex.h"

#include <array>

#include "gemeinsam/text.h"
#include "import/daten.h"
#include "import/wiederholung.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

struct Element {
  std::string_view inhalt;
  std::size_t ende;  // position after the closing tag
};

// Matches only the exact text "<name>", so an opening tag with attributes is not found; the inner
// text runs to the first "</name>" after it.
std::optional<Element> element_ab(std::string_view text, std::string_view name, std::size_t ab) {
  std::string auf, zu;
  auf.append("<").append(name).append(">");
  zu.append("</").append(name).append(">");
  std::size_t a = text.find(auf, ab);
  if (a == std::string_view::npos) return std::nullopt;
  a += auf.size();
  std::size_t z = text.find(zu, a);
  if (z == std::string_view::npos) return std::nullopt;
  return Element{text.substr(a, z - a), z + zu.size()};
}

// Longest note description, counted in characters rather than bytes; a longer one is cut and ends
// with " …".
constexpr std::size_t kHoechstZeichen = 4000;

// Block tags end a line; the name is compared after lower-casing.
bool bricht_zeile(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNamen = {"p",  "div", "br", "li",     "tr",
                                                             "h1", "h2",  "h3", "en-todo"};
  for (std::string_view n : kNamen) {
    if (n == name) return true;
  }
  return false;
}

// The tag's name: without leading "/", up to the first blank or "/".
std::string tag_name(std::string_view puffer) {
  std::size_t anfang = puffer.find_first_not_of('/');
  if (anfang == std::string_view::npos) return {};
  puffer.remove_prefix(anfang);
  std::size_t pos = 0, ende = 0;
  while (pos < puffer.size()) {
    char32_t c = zeichen::naechstes(puffer, pos);
    if (c == U'/' || text::ist_leerraum(c)) break;
    ende = pos;
  }
  return zeichen::klein(puffer.substr(0, ende));
}

std::string zeilen_aufraeumen(std::string_view t) {
  std::string aus;
  aus.reserve(t.size());
  std::size_t pos = 0;
  // Runs up to pos == size so a last line without a newline is still taken; empty lines after
  // trimming are dropped, so runs of block tags leave no blank lines.
  while (pos <= t.size()) {
    std::size_t ende = t.find('\n', pos);
    if (ende == std::string_view::npos) ende = t.size();
    std::string_view zeile = text::trimmen(t.substr(pos, ende - pos));
    pos = ende + 1;
    if (zeile.empty()) continue;
    if (!aus.empty()) aus.push_back('\n');
    aus.append(zeile);
  }
  return aus;
}

std::optional<std::string> nicht_leer(std::string t) {
  if (t.empty()) return std::nullopt;
  return t;
}

std::string feld_text(std::string_view text, std::string_view name) {
  auto f = xml_feld(text, name);
  return f ? xml_text(text::trimmen(*f)) : std::string();
}

bool feld_ist(std::string_view text, std::string_view name, std::string_view wert) {
  auto f = xml_feld(text, name);
  return f && text::trimmen(*f) == wert;
}

void aufgabe_lesen(std::string_view aufgabe, std::size_t notiz, Datum heute, Sammler& sammler) {
  // Completed and untitled tasks add no row; datum ignores any time after a capital T in the due
  // date.
  if (feld_ist(aufgabe, "taskStatus", "completed")) return;
  ImportEintrag e;
  e.hoch = feld_ist(aufgabe, "taskFlag", "true");
  if (auto f = xml_feld(aufgabe, "dueDate")) e.faellig = datum(*f);
  e.ab_erledigung = feld_ist(aufgabe, "repeatAfterCompletion", "true");
  e.titel = feld_text(aufgabe, "title");
  if (e.titel.empty()) return;
  // The parent is the note's position even when the note itself fell past the cap and was not
  // kept.
  e.eltern = notiz;
  if (auto r = xml_feld(aufgabe, "recurrence")) rrule_setzen(e, xml_text(*r), heute);
  vorruecken(e, heute);
  sammler.hinzufuegen(std::move(e));
}

// Reads one note and its tasks; false when the note was left out for its done reminder.
bool notiz_lesen(std::string_view notiz, Datum heute, Sammler& sammler) {
  ImportEintrag e;
  e.titel = feld_text(notiz, "title");
  // An untitled note is dropped with all its tasks and is not counted as done.
  if (e.titel.empty()) return true;
  std::string_view attribute = xml_feld(notiz, "note-attributes").value_or(std::string_view{});
  // A note with a done reminder is left out only when it has no tasks; with tasks it stays as
  // their parent.
  if (xml_feld(attribute, "reminder-done-time") && !zeichen::enthaelt(notiz, "<task>")) {
    return false;
  }
  if (auto inhalt = xml_feld(notiz, "content")) e.beschreibung = enml_text(*inhalt);
  if (text::zeichen_zahl(e.beschreibung) > kHoechstZeichen) {
    e.beschreibung = std::string(text::zeichen_kuerzen(e.beschreibung, kHoechstZeichen)) + " …";
    e.hinweise.emplace_back("Notiztext gekürzt");
  }
  // Only the first <tag> becomes the category.
  e.kategorie = nicht_leer(feld_text(notiz, "tag"));
  std::string quelle = feld_text(attribute, "source-url");
  if (zeichen::beginnt(quelle, "http")) e.link = std::move(quelle);
  if (auto f = xml_feld(attribute, "reminder-time")) e.faellig = datum(*f);
  std::size_t position = sammler.hinzufuegen(std::move(e));
  for (std::string_view aufgabe : xml_alle(notiz, "task")) {
    aufgabe_lesen(aufgabe, position, heute, sammler);
  }
  return true;
}

}  // namespace

std::vector<std::string_view> xml_alle(std::string_view text, std::string_view name) {
  std::vector<std::string_view> aus;
  std::size_t ab = 0;
  while (auto e = element_ab(text, name, ab)) {
    aus.push_back(e->inhalt);
    ab = e->ende;
  }
  return aus;
}

std::optional<std::string_view> xml_feld(std::string_view text, std::string_view name) {
  auto e = element_ab(text, name, 0);
  if (!e) return std::nullopt;
  return e->inhalt;
}

std::string xml_text(std::string_view text) {
  // One pass gives the same result as replacing each entity everywhere in turn: no replacement
  // can form a new entity, and "&amp;" (decoded last there) is not decoded twice here either.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntitaeten = {{
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&#39;", "'"},
      {"&nbsp;", " "},
      {"&amp;", "&"},
  }};
  std::string aus;
  aus.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    aus.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    bool ersetzt = false;
    for (const auto& [entitaet, zeichen] : kEntitaeten) {
      if (text.substr(amp, entitaet.size()) == entitaet) {
        aus.append(zeichen);
        pos = amp + entitaet.size();
        ersetzt = true;
        break;
      }
    }
    // An unknown entity keeps its '&' and the text after it is copied as is, so "&copy;" stays and
    // "&amp;lt;" gives "&lt;".
    if (!ersetzt) aus.push_back('&');
  }
  aus.append(text.substr(pos));
  return aus;
}

std::string enml_text(std::string_view inhalt) {
  std::string_view t = text::trimmen(inhalt);
  while (zeichen::beginnt(t, "<![CDATA[")) t.remove_prefix(9);
  while (zeichen::endet(t, "]]>")) t.remove_suffix(3);
  std::string aus;
  std::string puffer;
  bool im_tag = false;
  // Characters between '<' and '>' go to puffer and never to the output; a '>' outside a tag is
  // copied as text.
  for (char c : t) {
    if (c == '<') {
      im_tag = true;
      puffer.clear();
    } else if (c == '>' && im_tag) {
      std::string name = tag_name(puffer);
      if (bricht_zeile(name)) {
        if (aus.empty() || aus.back() != '\n') aus.push_back('\n');
        if (name == "en-todo") {
          aus.append(zeichen::enthaelt(puffer, "checked=\"true\"") ? "☑ " : "☐ ");
        }
      }
      im_tag = false;
    } else if (im_tag) {
      puffer.push_back(c);
    } else {
      aus.push_back(c);
    }
  }
  // Entities are decoded only after the tags are gone, so an encoded "&lt;b&gt;" ends up as the
  // text "<b>" instead of being removed as a tag.
  return zeilen_aufraeumen(xml_text(aus));
}

Leseergebnis enex_lesen(std::string_view text, Datum heute, std::size_t hoechstens) {
  Leseergebnis ergebnis;
  ergebnis.format = Format::Evernote;
  Sammler sammler(ergebnis, heute, hoechstens);
  std::size_t erledigt = 0;
  for (std::string_view notiz : xml_alle(text, "note")) {
    if (!notiz_lesen(notiz, heute, sammler)) ++erledigt;
  }
  if (erledigt > 0) {
    ergebnis.hinweise.push_back(
        std::to_string(erledigt) + " Notizen mit erledigter Erinnerung übersprungen.");
  }
  // anzahl counts tasks as well as notes, so this hint appears only when neither gave a row.
  if (ergebnis.anzahl == 0) ergebnis.hinweise.emplace_back("Keine Notizen gefunden.");
  return ergebnis;
}

}  // namespace kh_core::import
