/*
 * Runs one named tool against the store, with a call context built once: the connection, the
 * arguments, today's date and the category and person lists loaded before dispatch. Each handler
 * reads its arguments through the readers of argumente.h and returns at the first refused one.
 * Entries are rendered by kurz against the preloaded lists, so names of categories and people come
 * from the same snapshot for every entry of a reply. Writing handlers end in a single store call
 * whose resulting entry is rendered through Aufruf::eintrag.
 */
#include "agent/aufrufen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "agent/argumente.h"
#include "agent/kurz.h"
#include "gemeinsam/text.h"
#include "store/erledigen.h"
#include "store/eintrag_schreiben.h"
#include "store/kategorien.h"
#include "store/lesen.h"
#include "store/liste.h"
#include "store/personen.h"

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;
using kh_core::fehlschlag;
using kh_core::faelligkeit::Gruppe;

// Holds references only; it lives on aufrufen's stack and every handler returns before those lists
// and arguments end.
struct Aufruf {
  db::Verbindung& v;
  const Wert& argumente;
  kh_core::Datum heute;
  const std::vector<store::Kategorie>& kategorien;
  const std::vector<store::Person>& personen;

  Wert kurz_von(const store::Eintrag& e) const { return kurz(e, kategorien, personen); }
  // Turns a store result into the rendered entry, or its failure into the store's message.
  Ausgang eintrag(const store::Ergebnis<store::Eintrag>& r) const {
    if (!r) return fehlschlag(fehler(r.fehler()));
    return kurz_von(r.wert());
  }
};

// A JSON number written from a double, or null when there is none or it is not finite.
Wert zahl_oder_null(const std::optional<double>& w) {
  // Infinity and NaN cannot be written as JSON numbers, so they become null like a missing value.
  return w && std::isfinite(*w) ? Wert(*w) : Wert(nullptr);
}

// "limit": a non-negative JSON integer raised to 1 and lowered to 500; else 50.
size_t grenze(const Wert& argumente) {
  // Examples: 0 gives 1, 1000 gives 500, -3 gives 50, 7.5 or "10" give 50.
  const Wert* l = glied(argumente, "limit");
  if (!l || !l->is_number_integer()) return 50;
  if (l->is_number_unsigned()) return static_cast<size_t>(std::clamp<uint64_t>(l->get<uint64_t>(), 1, 500));
  const int64_t n = l->get<int64_t>();
  return n < 0 ? 50 : static_cast<size_t>(std::clamp<int64_t>(n, 1, 500));
}

// Whether a view of list_tasks keeps an entry that the store listed.
bool zeigt(std::string_view ansicht, const store::Eintrag& e) {
  // An entry without a group is never due, so it is kept only by views other than these three.
  const bool faellig = e.gruppe && kh_core::faelligkeit::ist_faellig(*e.gruppe);
  if (ansicht == "upcoming") return faellig || e.gruppe == Gruppe::Demnaechst;
  if (ansicht == "due" || ansicht == "urgent") return faellig && !e.tageslimit_erreicht;
  return true;
}

// "done" and "paused" select those store views; every other text, unknown ones included, lists
// open entries. Only the four named views are sorted, so e.g. "foo" returns all open entries in
// the store's order.
Ausgang list_tasks(const Aufruf& a) {
  const std::string ansicht = text(a.argumente, "view").value_or("due");
  store::Filter filter;
  filter.ansicht = ansicht == "done"     ? store::Ansicht::Erledigt
                   : ansicht == "paused" ? store::Ansicht::Pausiert
                                         : store::Ansicht::Offen;
  // A blank search is dropped rather than sent to the store.
  if (auto s = text(a.argumente, "search"); s && !kh_core::text::ist_leer(*s)) filter.suche = s;
  // An unknown category or person name fails the whole call with the list of available names.
  if (auto k = text(a.argumente, "category")) {
    auto id = kategorie_id(a.v, *k);
    KH_TRY(id);
    filter.kategorie = id.wert();
  }
  if (auto p = text(a.argumente, "person")) {
    auto id = person_id(a.v, *p);
    KH_TRY(id);
    filter.person = id.wert();
  }
  // "urgent" asks the store for high-priority entries only.
  filter.hoch = ansicht == "urgent";

  auto liste = store::liste(a.v, filter, a.heute);
  if (!liste) return fehlschlag(fehler(liste.fehler()));
  const std::vector<store::Eintrag>& eintraege = liste.wert();

  // Positions, not entries, are filtered and sorted: the records are large and a long list is
  // mostly cut by the limit afterwards.
  std::vector<size_t> folge;
  for (size_t i = 0; i < eintraege.size(); ++i)
    if (zeigt(ansicht, eintraege[i])) folge.push_back(i);
  if (ansicht == "due" || ansicht == "urgent" || ansicht == "upcoming" || ansicht == "all") {
    // High priority first, then by due date, undated last; ties keep the store's order.
    std::vector<std::pair<bool, int64_t>> schluessel(eintraege.size());
    for (size_t i : folge) {
      const store::Eintrag& e = eintraege[i];
      schluessel[i] = {e.wirksame_prioritaet != kh_core::prioritaet::Prioritaet::Hoch,
                       e.faellig ? e.faellig->tagnummer() : std::numeric_limits<int64_t>::max()};
    }
    std::stable_sort(folge.begin(), folge.end(),
                     [&](size_t x, size_t y) { return schluessel[x] < schluessel[y]; });
  }

  Wert aufgaben = Wert::array();
  // "total" counts every kept entry before the cut: 120 kept with the default limit gives 50 tasks
  // and total 120.
  const size_t anzahl = std::min(grenze(a.argumente), folge.size());
  for (size_t i = 0; i < anzahl; ++i) aufgaben.push_back(a.kurz_von(eintraege[folge[i]]));
  return Wert{{"tasks", std::move(aufgaben)}, {"today", a.heute.text()}, {"total", folge.size()}};
}

// Adds the detail fields to the short form; records_value appears only for an entry with a
// measured value.
Ausgang get_task(const Aufruf& a) {
  auto nr = id(a.argumente);
  KH_TRY(nr);
  auto d = store::eintrag_detail(a.v, nr.wert(), a.heute);
  if (!d) return fehlschlag(fehler(d.fehler()));
  const store::Eintrag& e = d->eintrag;
  Wert k = a.kurz_von(e);
  k["description"] = e.beschreibung;
  k["status_note"] = e.stand;
  k["source"] = e.quelle;
  k["link"] = e.link ? Wert(*e.link) : Wert(nullptr);
  if (e.messwert)
    k["records_value"] = Wert{{"last", zahl_oder_null(e.letzter_wert)},
                              {"name", e.messwert->name},
                              {"unit", e.messwert->einheit}};
  Wert unter = Wert::array();
  for (const auto& u : d->unterpunkte) unter.push_back(a.kurz_von(u));
  k["subtasks"] = std::move(unter);
  Wert verlauf = Wert::array();
  // Undone completions are skipped and do not count toward the cap of 20, which keeps the store's
  // order.
  for (const auto& h : d->historie) {
    if (h.rueckgaengig) continue;
    if (verlauf.size() == 20) break;
    verlauf.push_back(Wert{{"date", h.datum.text()},
                           {"next_due", h.naechster ? Wert(h.naechster->text()) : Wert(nullptr)},
                           {"note", h.notiz},
                           {"value", zahl_oder_null(h.wert)}});
  }
  k["history"] = std::move(verlauf);
  return k;
}

Ausgang list_categories(const Aufruf& a) {
  Wert kats = Wert::array();
  // Categories are listed unfiltered, people only when not archived, matching what person_id
  // accepts.
  for (const auto& k : a.kategorien) kats.push_back(k.name);
  Wert leute = Wert::array();
  for (const auto& p : a.personen)
    if (!p.archiviert) leute.push_back(p.name);
  return Wert{{"categories", std::move(kats)}, {"people", std::move(leute)}};
}

Ausgang create_task(const Aufruf& a) {
  auto form = eingabe(a.v, a.argumente);
  KH_TRY(form);
  store::EintragEingabe f = std::move(form).wert();
  // A missing, non-string or blank title is refused after the form has been read, so a form error
  // is reported first.
  if (!f.titel || kh_core::text::ist_leer(*f.titel))
    return fehlschlag(std::string("title is required"));
  // A parent_id that is not an integer is ignored and the task is created without a parent.
  if (const Wert* e = glied(a.argumente, "parent_id"))
    if (auto eltern = ganzzahl(*e)) f.eltern_id = std::optional<int64_t>{*eltern};
  f.quelle = "Agent";
  // With "due": null the store's own rule applies: a recurring entry gets today.
  if (f.intervall && *f.intervall && !glied(a.argumente, "due"))
    f.faellig = std::optional<kh_core::Datum>{a.heute};
  return a.eintrag(store::eintrag_anlegen(a.v, f, a.heute));
}

Ausgang update_task(const Aufruf& a) {
  // The id is read first, so a missing id is reported before any error in the form.
  auto nr = id(a.argumente);
  KH_TRY(nr);
  auto form = eingabe(a.v, a.argumente);
  KH_TRY(form);
  return a.eintrag(store::eintrag_aendern(a.v, nr.wert(), form.wert(), a.heute));
}

Ausgang complete_task(const Aufruf& a) {
  auto nr = id(a.argumente);
  KH_TRY(nr);
  auto tag = datum(a.argumente, "date");
  KH_TRY(tag);
  store::ErledigenEingabe e;
  // Absent and null dates both leave the completion date unset.
  if (tag.wert()) e.datum = *tag.wert();
  e.notiz = text(a.argumente, "note").value_or("");
  // Any JSON number, integer or not, is taken as a double; other types leave the value unset.
  if (const Wert* w = glied(a.argumente, "value"); w && w->is_number()) e.wert = w->get<double>();
  return a.eintrag(store::erledigen(a.v, nr.wert(), e, a.heute));
}

Ausgang snooze_task(const Aufruf& a) {
  auto nr = id(a.argumente);
  KH_TRY(nr);
  auto bis = datum(a.argumente, "until");
  KH_TRY(bis);
  // Absent and null both pass no date to the store.
  std::optional<kh_core::Datum> tag = bis.wert() ? *bis.wert() : std::nullopt;
  return a.eintrag(store::zurueckstellen(a.v, nr.wert(), tag, a.heute));
}

}  // namespace

Ausgang aufrufen(db::Verbindung& verbindung, std::string_view name, const Wert& argumente,
                 kh_core::Datum heute) {
  // The lists are loaded before the name is checked, so a failed load is reported even for an
  // unknown tool.
  auto kategorien = store::kategorien(verbindung);
  if (!kategorien) return fehlschlag(fehler(kategorien.fehler()));
  auto personen = store::personen(verbindung);
  if (!personen) return fehlschlag(fehler(personen.fehler()));
  const Aufruf a{verbindung, argumente, heute, kategorien.wert(), personen.wert()};

  if (name == "list_tasks") return list_tasks(a);
  if (name == "get_task") return get_task(a);
  if (name == "list_categories") return list_categories(a);
  if (name == "create_task") return create_task(a);
  if (name == "update_task") return update_task(a);
  if (name == "complete_task") return complete_task(a);
  if (name == "snooze_task") return snooze_task(a);
  return fehlschlag("Unknown tool: " + std::string(name));
}

}  // namespace kh_server::agent
