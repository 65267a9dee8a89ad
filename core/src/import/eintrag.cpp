/*
 * Gives import rows their text and JSON forms, completes finished rows and gathers them for a
 * reader. Format names are looked up in kFormate by the enum's value, so that table must stay in
 * the enum's order. Sammler::hinzufuegen cuts overlong texts, runs abschliessen and stores the row
 * only below the cap while counting every row. The JSON reader for ImportEintrag fills each member
 * from its key and reports the first failing field.
 */
#include "import/eintrag.h"

#include "import/wiederholung.h"

namespace kh_core::import {

namespace {
constexpr std::string_view kFormate[] = {"csv", "ics", "todoist", "evernote"};

json::Wert optional_text(const std::optional<std::string>& t) {
  return t ? json::Wert(*t) : json::Wert(nullptr);
}
json::Wert optional_datum(const std::optional<Datum>& d) {
  return d ? json::Wert(d->text()) : json::Wert(nullptr);
}
}  // namespace

std::string_view text(Format f) { return kFormate[static_cast<int>(f)]; }

std::optional<Format> format_aus(std::string_view t) {
  // The bound 4 is the number of entries in kFormate; an unknown or differently cased name gives
  // nothing.
  for (int i = 0; i < 4; ++i) {
    if (kFormate[i] == t) return static_cast<Format>(i);
  }
  return std::nullopt;
}

json::Wert als_json(Format f) { return json::Wert(std::string(text(f))); }

json::Wert als_json(const ImportEintrag& e) {
  json::Wert w = json::Wert::object();
  w["titel"] = e.titel;
  w["beschreibung"] = e.beschreibung;
  w["faellig"] = optional_datum(e.faellig);
  w["intervall_anzahl"] = e.intervall_anzahl ? json::Wert(*e.intervall_anzahl) : json::Wert(nullptr);
  w["intervall_einheit"] = e.intervall_einheit
                               ? json::Wert(std::string(intervall::text(*e.intervall_einheit)))
                               : json::Wert(nullptr);
  w["kategorie"] = optional_text(e.kategorie);
  w["person"] = optional_text(e.person);
  w["hoch"] = e.hoch;
  w["link"] = optional_text(e.link);
  w["zuletzt"] = optional_datum(e.zuletzt);
  w["vergangen"] = e.vergangen;
  w["hinweise"] = e.hinweise;
  // The parent position is written as an unsigned 64-bit number, the form the reader below takes
  // it back in.
  w["eltern"] = e.eltern ? json::Wert(static_cast<uint64_t>(*e.eltern)) : json::Wert(nullptr);
  w["ab_erledigung"] = e.ab_erledigung;
  return w;
}

void abschliessen(ImportEintrag& e, Datum heute) {
  // A recurring row with a last completion but no due date gets the date schritt computes from
  // that completion and its interval, or the completion day itself when schritt gives nothing. A
  // row with an interval count is never flagged as past; only a row without one that is due before
  // today is.
  if (e.wiederkehrend() && e.zuletzt && !e.faellig) {
    e.faellig = schritt(*e.zuletzt, *e.intervall_anzahl, *e.intervall_einheit).value_or(*e.zuletzt);
    e.vergangen = false;
  } else if (e.intervall_anzahl) {
    e.vergangen = false;
  } else {
    e.vergangen = e.faellig && *e.faellig < heute;
  }
}

namespace {

// Cuts `t` to TEXT_HOECHSTENS bytes, before the character that would pass it; true when cut.
bool kuerzen(std::string& t) {
  if (t.size() <= TEXT_HOECHSTENS) return false;
  std::size_t ende = TEXT_HOECHSTENS;
  while (ende > 0 && (static_cast<unsigned char>(t[ende]) & 0xC0) == 0x80) --ende;
  t.resize(ende);
  t.shrink_to_fit();
  return true;
}

}  // namespace

std::size_t Sammler::hinzufuegen(ImportEintrag e) {
  // Every later step (duplicate check, preview, answer) copies the texts again.
  bool gekuerzt = kuerzen(e.titel) | kuerzen(e.beschreibung);
  for (std::optional<std::string>* t : {&e.kategorie, &e.person, &e.link})
    if (*t) gekuerzt |= kuerzen(**t);
  if (gekuerzt)
    e.hinweise.push_back("Eintrag " + std::to_string(ergebnis_.anzahl + 1) +
                         ": Text länger als 1 MiB – nach 1 MiB abgeschnitten.");
  abschliessen(e, heute_);
  // The position counts rows dropped past the cap as well, so it is the row's place in the full
  // list that eltern positions refer to.
  std::size_t position = ergebnis_.anzahl++;
  if (ergebnis_.eintraege.size() < hoechstens_) ergebnis_.eintraege.push_back(std::move(e));
  return position;
}

ImportEintrag* Sammler::letzter() {
  // Once a row has been dropped past the cap or only counted through zaehlen, the kept list stays
  // shorter than the count, so from then on this gives nullptr.
  if (ergebnis_.anzahl == 0 || ergebnis_.eintraege.size() != ergebnis_.anzahl) return nullptr;
  return &ergebnis_.eintraege.back();
}

}  // namespace kh_core::import

namespace kh_core::json {

FormErgebnis<import::Format> Leser<import::Format>::lesen(const Wert& w, const std::string& pfad) {
  auto fehler = [&] {
    return variantenfehler(w, {"csv", "ics", "todoist", "evernote"}, pfad);
  };
  if (!w.is_string()) return fehlschlag(fehler());
  auto f = import::format_aus(w.get_ref<const std::string&>());
  if (!f) return fehlschlag(fehler());
  return *f;
}

FormErgebnis<import::ImportEintrag> Leser<import::ImportEintrag>::lesen(const Wert& w,
                                                                        const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "ImportEintrag",
                           {"titel", "beschreibung", "faellig", "intervall_anzahl",
                            "intervall_einheit", "kategorie", "person", "hoch", "link", "zuletzt",
                            "vergangen", "hinweise", "eltern", "ab_erledigung"},
                           pfad);
  KH_TRY(o);
  import::ImportEintrag e;
  // Reads one field into its member; the first failure ends the record.
  std::optional<FormFehler> fehler;
  // Every field is still read, as the calls are arguments, but after the first failure nothing is
  // stored and that first error is the one returned.
  auto nimm = [&](auto ergebnis, auto& ziel) {
    if (fehler) return;
    if (!ergebnis) {
      fehler = std::move(ergebnis).fehler();
      return;
    }
    ziel = std::move(ergebnis).wert();
  };
  nimm(o->pflicht<std::string>("titel"), e.titel);
  nimm(o->oder<std::string>("beschreibung", ""), e.beschreibung);
  nimm(o->optional<Datum>("faellig"), e.faellig);
  nimm(o->optional<uint32_t>("intervall_anzahl"), e.intervall_anzahl);
  nimm(o->optional<intervall::Einheit>("intervall_einheit"), e.intervall_einheit);
  nimm(o->optional<std::string>("kategorie"), e.kategorie);
  nimm(o->optional<std::string>("person"), e.person);
  nimm(o->oder<bool>("hoch", false), e.hoch);
  nimm(o->optional<std::string>("link"), e.link);
  nimm(o->optional<Datum>("zuletzt"), e.zuletzt);
  nimm(o->oder<bool>("vergangen", false), e.vergangen);
  nimm(o->oder<std::vector<std::string>>("hinweise", {}), e.hinweise);
  // Read into a 64-bit value and narrowed to size_t only after every field succeeded.
  std::optional<uint64_t> eltern;
  nimm(o->optional<uint64_t>("eltern"), eltern);
  nimm(o->oder<bool>("ab_erledigung", false), e.ab_erledigung);
  if (fehler) return fehlschlag(std::move(*fehler));
  if (eltern) e.eltern = static_cast<std::size_t>(*eltern);
  return e;
}

}  // namespace kh_core::json
