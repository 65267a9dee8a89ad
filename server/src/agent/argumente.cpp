/*
 * Turns the JSON arguments of a tool call into typed values and into the store's entry form; each
 * reader returns either the value or an English message for the assistant. Every member is fetched
 * through glied, so arguments that are not an object read as absent everywhere rather than
 * failing. eingabe reads its fields in a fixed order (texts, due date, category, person, priority,
 * link, repeat) and returns the first failure it meets. The two name lookups load the whole list
 * from the store and match it in memory through name_suchen.
 */
#include "agent/argumente.h"

#include <limits>
#include <vector>

#include "agent/bearbeiten.h"
#include "gemeinsam/text.h"
#include "store/kategorien.h"
#include "store/personen.h"

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;
using kh_core::fehlschlag;

// Returns the id of the first counted record whose name matches; only the searched name is
// trimmed, stored names are compared as they are. A record counts unless it has an archiviert
// member that is set, so for a type without that member every record counts. On no match the
// message lists all counted names, e.g. "Unknown person 'Ann'. Available: Bob, Carl"; with none
// counted, nothing follows "Available: ".
template <class T>
Gelesen<int64_t> name_suchen(const store::Ergebnis<std::vector<T>>& liste, std::string_view name,
                             const char* art) {
  if (!liste) return fehlschlag(fehler(liste.fehler()));
  // The requires-check is decided at compile time, so this one template serves record types with
  // and without archiviert.
  auto zaehlt = [](const T& e) {
    if constexpr (requires { e.archiviert; }) return !e.archiviert;
    return true;
  };
  const std::string_view gesucht = kh_core::text::trimmen(name);
  for (const auto& e : liste.wert())
    // ASCII letters A-Z folded, every other byte exact.
    if (zaehlt(e) && kh_core::text::ascii_gleich_ohne_fall(e.name, gesucht)) return e.id;
  std::string namen;
  for (const auto& e : liste.wert()) {
    if (!zaehlt(e)) continue;
    if (!namen.empty()) namen += ", ";
    namen += e.name;
  }
  // The name is quoted untrimmed, as the caller sent it.
  return fehlschlag("Unknown " + std::string(art) + " '" + std::string(name) +
                    "'. Available: " + namen);
}

std::optional<kh_core::intervall::Einheit> einheit_wort(std::string_view w) {
  using kh_core::intervall::Einheit;
  if (w == "days" || w == "day") return Einheit::Tage;
  if (w == "weeks" || w == "week") return Einheit::Wochen;
  if (w == "months" || w == "month") return Einheit::Monate;
  if (w == "years" || w == "year") return Einheit::Jahre;
  return std::nullopt;
}

// Example: {"every": 2, "unit": "weeks"} gives two weeks counted from the due date; "every" must
// be a JSON integer, so 2.0 or "2" fails with the range message.
Gelesen<store::IntervallDaten> wiederholung(const Wert& r) {
  const Wert* jede = glied(r, "every");
  const std::optional<int64_t> anzahl = jede ? ganzzahl(*jede) : std::nullopt;
  // The upper bound also keeps the cast to uint32_t below lossless.
  if (!anzahl || *anzahl < 1 || *anzahl > 999)
    return fehlschlag(std::string("repeat.every must be 1\u2013999"));
  const Wert* einheit = glied(r, "unit");
  std::optional<kh_core::intervall::Einheit> e;
  // Only the exact lowercase words match: "Days" is refused like "fortnight".
  if (einheit && einheit->is_string()) e = einheit_wort(einheit->get_ref<const std::string&>());
  if (!e) {
    // A missing or non-string unit reads "got None"; a string shows as Some(...) around its debug
    // text.
    const std::string gefunden =
        einheit && einheit->is_string()
            ? "Some(" + kh_core::json::debug_text(einheit->get_ref<const std::string&>()) + ")"
            : "None";
    return fehlschlag("repeat.unit must be days, weeks, months or years, got " + gefunden);
  }
  store::IntervallDaten i;
  i.anzahl = static_cast<uint32_t>(*anzahl);
  i.einheit = *e;
  const Wert* ab = glied(r, "from");
  // Only the exact text "completion" counts from completion; an absent, misspelt or non-string
  // "from" falls back to counting from the due date.
  i.berechnung = ab && ab->is_string() && ab->get_ref<const std::string&>() == "completion"
                     ? kh_core::intervall::Berechnung::AbErledigung
                     : kh_core::intervall::Berechnung::FixAbFaelligkeit;
  return i;
}

// "category" / "person": null clears, a text is looked up, anything else is ignored.
template <class Suche>
std::optional<std::string> name_feld(const Wert& argumente, std::string_view feld,
                                     kh_core::json::Aenderung<int64_t>& ziel, Suche suche) {
  // Absent leaves `ziel` untouched (not given); null clears it; a string must name a known record
  // or its message is returned; any other JSON type is silently ignored.
  const Wert* w = glied(argumente, feld);
  if (!w) return std::nullopt;
  if (w->is_null()) {
    ziel = std::optional<int64_t>{};
  } else if (w->is_string()) {
    auto id = suche(w->get_ref<const std::string&>());
    if (!id) return std::move(id).fehler();
    ziel = std::optional<int64_t>{id.wert()};
  }
  return std::nullopt;
}

}  // namespace

const Wert* glied(const Wert& wert, std::string_view name) {
  if (!wert.is_object()) return nullptr;
  auto it = wert.find(name);
  return it == wert.end() ? nullptr : &*it;
}

// Unsigned integers above the signed maximum are refused rather than wrapped: 9223372036854775808
// gives none, -5 passes.
std::optional<int64_t> ganzzahl(const Wert& w) {
  if (!w.is_number_integer()) return std::nullopt;
  if (!w.is_number_unsigned()) return w.get<int64_t>();
  if (w.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return static_cast<int64_t>(w.get<uint64_t>());
}

// Zero and negative ids pass here; whether one exists is left to the store.
Gelesen<int64_t> id(const Wert& argumente) {
  const Wert* w = glied(argumente, "id");
  if (auto n = w ? ganzzahl(*w) : std::nullopt) return *n;
  return fehlschlag(std::string("id (integer) is required"));
}

std::optional<std::string> text(const Wert& argumente, std::string_view name) {
  const Wert* w = glied(argumente, name);
  if (!w || !w->is_string()) return std::nullopt;
  return w->get<std::string>();
}

// Three outcomes: no member means not given, null means clear, a string must parse after trimming
// and lie within the input years; the message quotes the untrimmed text.
Gelesen<kh_core::json::Aenderung<kh_core::Datum>> datum(const Wert& argumente,
                                                        std::string_view name) {
  using A = kh_core::json::Aenderung<kh_core::Datum>;
  const Wert* w = glied(argumente, name);
  if (!w) return A{};
  if (w->is_null()) return A{std::optional<kh_core::Datum>{}};
  if (w->is_string()) {
    const std::string& t = w->get_ref<const std::string&>();
    auto d = kh_core::Datum::lesen(kh_core::text::trimmen(t));
    if (!d) return fehlschlag(std::string(name) + ": date must be YYYY-MM-DD, got '" + t + "'");
    if (!kh_core::im_eingabebereich(*d))
      return fehlschlag(std::string(name) + ": the year must lie within " +
                        std::to_string(kh_core::EINGABE_JAHR_MIN) + " and " +
                        std::to_string(kh_core::EINGABE_JAHR_MAX) + ", got '" + t + "'");
    return A{d};
  }
  // A value kept raw is not printed, as writing it out could cost far more than its size.
  return fehlschlag(std::string(name) + ": expected a date string, got " +
                    (ist_zu_gross(*w) ? std::string("a very long sequence") : kompakt(*w)));
}

Gelesen<int64_t> kategorie_id(db::Verbindung& verbindung, std::string_view name) {
  return name_suchen(store::kategorien(verbindung), name, "category");
}

Gelesen<int64_t> person_id(db::Verbindung& verbindung, std::string_view name) {
  return name_suchen(store::personen(verbindung), name, "person");
}

// Arguments that are not an object give an all-absent form, not an error.
Gelesen<store::EintragEingabe> eingabe(db::Verbindung& verbindung, const Wert& argumente) {
  store::EintragEingabe f;
  if (!argumente.is_object()) return f;
  // Texts go through text(), so null reads as not given: these four fields cannot be cleared from
  // here.
  f.titel = text(argumente, "title");
  f.beschreibung = text(argumente, "description");
  f.stand = text(argumente, "status_note");
  f.naechster_schritt = text(argumente, "next_step");

  auto faellig = datum(argumente, "due");
  KH_TRY(faellig);
  f.faellig = faellig.wert();

  auto kat = [&](const std::string& n) { return kategorie_id(verbindung, n); };
  if (auto m = name_feld(argumente, "category", f.kategorie_id, kat)) return fehlschlag(*m);
  auto per = [&](const std::string& n) { return person_id(verbindung, n); };
  if (auto m = name_feld(argumente, "person", f.person_id, per)) return fehlschlag(*m);

  // "hoch" is accepted beside "high"; a non-string priority is ignored.
  if (const Wert* p = glied(argumente, "priority"); p && p->is_string()) {
    const std::string& t = p->get_ref<const std::string&>();
    if (t == "normal")
      f.prioritaet = kh_core::prioritaet::Prioritaet::Normal;
    else if (t == "high" || t == "hoch")
      f.prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
    else
      return fehlschlag("priority must be normal or high, got '" + t + "'");
  }

  if (const Wert* l = glied(argumente, "link")) {
    if (l->is_null())
      f.link = std::optional<std::string>{};
    else if (l->is_string())
      f.link = std::optional<std::string>{l->get<std::string>()};
  }

  // Null clears the repetition; any other value goes to wiederholung, so a non-object fails with
  // the "every" message, as glied finds nothing in it.
  if (const Wert* r = glied(argumente, "repeat")) {
    if (r->is_null()) {
      f.intervall = std::optional<store::IntervallDaten>{};
    } else {
      auto i = wiederholung(*r);
      KH_TRY(i);
      f.intervall = std::optional<store::IntervallDaten>{i.wert()};
    }
  }
  return f;
}

std::string fehler(const store::Fehler& f) { return f.text(); }

}  // namespace kh_server::agent
