/*
 * Builds the JSON forms of the store's records in two ways from one list of keys. BaumSchreiber
 * appends members to an ordered_json tree, which is how als_json works. TextSchreiber writes the
 * same compact text straight into a string, which is how json_text_anhaengen works.
 * eintrag_schreiben and the `felder` overloads are templates over the writer, so both writers see
 * every key in the same order. Nested records go through als_json in the tree writer and back
 * through `felder` in the text writer. Also holds the status texts, the stored text form of an
 * order, and the strict readers for the nested records.
 */
#include "store/eintrag.h"

#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "db/verbindung.h"
#include "gemeinsam/text.h"

namespace kh_server::store {

namespace {

// Absent gives JSON null; otherwise the given writer converts the contained value.
template <class T, class F>
Wert optional_json(const std::optional<T>& wert, F&& schreiben) {
  if (!wert) return nullptr;
  return schreiben(*wert);
}

Wert datum_json(const std::optional<Datum>& d) {
  return optional_json(d, [](const Datum& x) { return Wert(x.text()); });
}

template <class T>
Wert wert_json(const std::optional<T>& w) {
  return optional_json(w, [](const T& x) { return Wert(x); });
}

// The keys of the records nested in an entry, in declared order, for both writers below.
template <class S>
void felder(const IntervallDaten& i, S& s) {
  // The key order here is the order of als_json(IntervallDaten) and of the text form.
  // Leser<IntervallDaten> accepts the same six keys.
  s.feld("anzahl", i.anzahl);
  s.feld("einheit", i.einheit);
  s.feld("berechnung", i.berechnung);
  s.feld("anker", i.anker);
  s.feld("saisonpause", i.saisonpause);
  s.feld("pausiert", i.pausiert);
}

template <class S>
void felder(const Messwert& m, S& s) {
  s.feld("name", m.name);
  s.feld("einheit", m.einheit);
}

template <class S>
void felder(const BestellSchritt& b, S& s) {
  s.feld("status", b.status);
  s.feld("datum", b.datum);
}

template <class S>
void felder(const Bestellung& b, S& s) {
  // `verlauf` is a vector of BestellSchritt, written as an array with each element through its own
  // `felder`.
  s.feld("haendler", b.haendler);
  s.feld("nummer", b.nummer);
  s.feld("preis", b.preis);
  s.feld("status", b.status);
  s.feld("sendung", b.sendung);
  s.feld("rueckgabe_bis", b.rueckgabe_bis);
  s.feld("garantie_bis", b.garantie_bis);
  s.feld("verlauf", b.verlauf);
}

// Written only as text here; their trees come from their own modules' als_json.
template <class S>
void felder(const kh_core::intervall::Saisonpause& p, S& s) {
  s.feld("von_monat", p.von_monat);
  s.feld("bis_monat", p.bis_monat);
}

template <class S>
void felder(const Abstand& a, S& s) {
  s.feld("anzahl", a.anzahl);
  s.feld("einheit", a.einheit);
}

// The records nested in an entry: written by `felder` above.
template <class T>
constexpr bool verschachtelt =
    std::is_same_v<T, IntervallDaten> || std::is_same_v<T, Messwert> ||
    std::is_same_v<T, BestellSchritt> || std::is_same_v<T, Bestellung> ||
    std::is_same_v<T, kh_core::intervall::Saisonpause> || std::is_same_v<T, Abstand>;

// Lets both writers turn any std::vector member into a JSON array, element by element.
template <class T>
constexpr bool ist_vector = false;
template <class T>
constexpr bool ist_vector<std::vector<T>> = true;

// The entry's keys in declared order, the one place that lists them. `S` is one of the two
// writers below: `feld` takes a plain value, a text, a date, an enum (written as its `text`), an
// optional (absent = null) or a nested record (written through its `als_json`).
template <class S>
void eintrag_schreiben(const Eintrag& e, S& s) {
  // Both writers implement `feld_wenn_wahr` alike, so "tageslimit_erreicht" and "stichtag" are
  // missing from the tree and from the text whenever they are false.
  s.feld("id", e.id);
  s.feld("uid", e.uid);
  s.feld("eltern_id", e.eltern_id);
  s.feld("eltern_titel", e.eltern_titel);
  s.feld("titel", e.titel);
  s.feld("beschreibung", e.beschreibung);
  s.feld("stand", e.stand);
  s.feld("naechster_schritt", e.naechster_schritt);
  s.feld("kategorie_id", e.kategorie_id);
  s.feld("person_id", e.person_id);
  s.feld("prioritaet", e.prioritaet);
  s.feld("wirksame_prioritaet", e.wirksame_prioritaet);
  s.feld("faellig", e.faellig);
  s.feld("zurueckgestellt_bis", e.zurueckgestellt_bis);
  s.feld("link", e.link);
  s.feld("quelle", e.quelle);
  s.feld("intervall", e.intervall);
  s.feld("messwert", e.messwert);
  s.feld("letzter_wert", e.letzter_wert);
  s.feld("status", e.status);
  s.feld("erledigt_am", e.erledigt_am);
  s.feld("geloescht_am", e.geloescht_am);
  s.feld("gruppe", e.gruppe);
  s.feld("tage_ueberfaellig", e.tage_ueberfaellig);
  s.feld("bestellung", e.bestellung);
  s.feld("abstand", e.abstand);
  s.feld_wenn_wahr("tageslimit_erreicht", e.tageslimit_erreicht);
  s.feld_wenn_wahr("stichtag", e.stichtag);
  s.feld("unterpunkte_offen", e.unterpunkte_offen);
  s.feld("ebene", e.ebene);
  s.feld("erstellt", e.erstellt);
  s.feld("geaendert", e.geaendert);
}

// Appends members to an ordered_json object without looking for an existing key: the entry
// names each key once, and ordered_json's own operator[] searches the members linearly.
class BaumSchreiber {
 public:
  // `w` must already be an object, or get_ref throws. The cast relies on nlohmann's ordered_map
  // deriving from a vector of key/value pairs. 40 leaves room for the entry's members; baum_von
  // passes 8.
  explicit BaumSchreiber(Wert& w, std::size_t glieder = 40)
      : glieder_(static_cast<std::vector<std::pair<const std::string, Wert>>&>(
            w.get_ref<Wert::object_t&>())) {
    glieder_.reserve(glieder);
  }

  template <class V>
  void feld(const char* schluessel, const V& wert) {
    // No duplicate check: calling `feld` twice with one key gives two members.
    glieder_.emplace_back(schluessel, baum(wert));
  }
  void feld_wenn_wahr(const char* schluessel, bool wert) {
    if (wert) feld(schluessel, true);
  }

 private:
  template <class V>
  static Wert baum(const V& wert) {
    // Recurses through optionals and vectors, so an optional vector or a vector of records
    // converts like its parts.
    if constexpr (db::ist_optional<V>::value) {
      return wert ? baum(*wert) : Wert(nullptr);
    } else if constexpr (std::is_same_v<V, Datum>) {
      return wert.text();
    } else if constexpr (std::is_enum_v<V>) {
      return std::string(text(wert));
    } else if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
      return wert;
    } else if constexpr (ist_vector<V>) {
      Wert feld = Wert::array();
      for (const auto& element : wert) feld.push_back(baum(element));
      return feld;
    } else {
      // The remaining types are the nested records, including Saisonpause and Abstand, whose
      // als_json comes from their own modules.
      return als_json(wert);
    }
  }

  // Refers to the tree's member storage, so the writer must not outlive `w`.
  std::vector<std::pair<const std::string, Wert>>& glieder_;
};

using kh_core::json::zeichenkette_anhaengen;

// Appends one compact JSON object to a text, member by member, exactly as dumping the tree that
// BaumSchreiber builds would write it.
class TextSchreiber {
 public:
  // Every writer opens its object here and must be closed with `schliessen`. Nested writers do
  // this inside wert_anhaengen.
  explicit TextSchreiber(std::string& ziel) : ziel_(ziel) { ziel_ += '{'; }
  void schliessen() { ziel_ += '}'; }

  // Keys are plain ASCII names given as literals: `,"key":` goes out in one piece.
  template <size_t N, class V>
  void feld(const char (&schluessel)[N], const V& wert) {
    // N counts the literal's terminator, so the key has N-1 characters. A comma, two quotes and a
    // colon make N+3. For example, "id" has N=3 and `,"id":` is 6 bytes.
    char stueck[N + 3];
    size_t n = 0;
    // Each writer, nested ones included, tracks its own first member, so a nested object never
    // starts with a comma.
    if (!erstes_) stueck[n++] = ',';
    erstes_ = false;
    stueck[n++] = '"';
    std::memcpy(stueck + n, schluessel, N - 1);
    n += N - 1;
    stueck[n++] = '"';
    stueck[n++] = ':';
    ziel_.append(stueck, n);
    wert_anhaengen(wert);
  }
  template <size_t N>
  void feld_wenn_wahr(const char (&schluessel)[N], bool wert) {
    if (wert) feld(schluessel, true);
  }

 private:
  template <class V>
  void wert_anhaengen(const V& wert) {
    if constexpr (db::ist_optional<V>::value) {
      if (wert)
        wert_anhaengen(*wert);
      else
        ziel_ += "null";
    } else if constexpr (std::is_same_v<V, bool>) {
      ziel_ += wert ? "true" : "false";
    } else if constexpr (std::is_integral_v<V>) {
      // 24 bytes hold any int64 or uint64 in decimal (at most 20 characters with sign). to_chars
      // writes no terminator, so the end pointer bounds the append.
      char puffer[24];
      auto ende = std::is_signed_v<V>
                      ? std::to_chars(puffer, puffer + sizeof puffer, static_cast<int64_t>(wert))
                      : std::to_chars(puffer, puffer + sizeof puffer, static_cast<uint64_t>(wert));
      ziel_.append(puffer, ende.ptr);
    } else if constexpr (std::is_floating_point_v<V>) {
      // Going through the same serializer keeps the text identical to the dumped tree for every
      // double, including values the library writes as null.
      ziel_ += kh_core::json::schreiben(Wert(wert));  // nlohmann's shortest round-trip form
    } else if constexpr (std::is_enum_v<V>) {
      // An enum goes out as its `text`, in the same string form as a std::string value.
      zeichenkette_anhaengen(ziel_, text(wert));
    } else if constexpr (std::is_same_v<V, std::string>) {
      zeichenkette_anhaengen(ziel_, wert);
    } else if constexpr (std::is_same_v<V, Datum>) {
      // Digits and dashes only: nothing to escape.
      ziel_ += '"';
      ziel_ += wert.text();
      ziel_ += '"';
    } else if constexpr (ist_vector<V>) {
      ziel_ += '[';
      for (std::size_t i = 0; i < wert.size(); ++i) {
        if (i > 0) ziel_ += ',';
        wert_anhaengen(wert[i]);
      }
      ziel_ += ']';
    } else {
      // A type that is neither plain, optional, vector nor listed in `verschachtelt` fails to
      // compile. A new nested record needs both a `felder` overload and an entry there.
      static_assert(verschachtelt<V>, "no text form for this value");
      // The inner writer shares `ziel_` but keeps its own first-member flag.
      TextSchreiber innen(ziel_);
      felder(wert, innen);
      innen.schliessen();
    }
  }

  std::string& ziel_;
  bool erstes_ = true;
};

}  // namespace

// The final return is reached only for a value outside the three enumerators.
std::string_view text(Status s) {
  switch (s) {
    case Status::Offen: return "offen";
    case Status::Erledigt: return "erledigt";
    case Status::Geloescht: return "geloescht";
  }
  return "offen";
}

std::string_view text(BestellStatus s) {
  switch (s) {
    case BestellStatus::Bestellt: return "bestellt";
    case BestellStatus::Versandt: return "versandt";
    case BestellStatus::Zugestellt: return "zugestellt";
    case BestellStatus::Retour: return "retour";
  }
  return "bestellt";
}

// Exact, case-sensitive match. Anything else, including the empty text, gives none.
std::optional<BestellStatus> bestell_status_aus(std::string_view t) {
  if (t == "bestellt") return BestellStatus::Bestellt;
  if (t == "versandt") return BestellStatus::Versandt;
  if (t == "zugestellt") return BestellStatus::Zugestellt;
  if (t == "retour") return BestellStatus::Retour;
  return std::nullopt;
}

namespace {

// 8 matches the widest nested record, Bestellung, with eight keys.
template <class T>
Wert baum_von(const T& wert) {
  Wert w = Wert::object();
  BaumSchreiber s(w, 8);
  felder(wert, s);
  return w;
}

}  // namespace

Wert als_json(const IntervallDaten& i) { return baum_von(i); }
Wert als_json(const Messwert& m) { return baum_von(m); }
Wert als_json(const BestellSchritt& s) { return baum_von(s); }
Wert als_json(const Bestellung& b) { return baum_von(b); }

// Built with operator[] rather than through `felder`, so Erledigung has no TextSchreiber form. The
// member order follows the order of assignment here.
Wert als_json(const Erledigung& e) {
  Wert w = Wert::object();
  w["id"] = e.id;
  w["datum"] = e.datum.text();
  w["faellig_war"] = datum_json(e.faellig_war);
  w["naechster"] = datum_json(e.naechster);
  w["person_id"] = wert_json(e.person_id);
  w["notiz"] = e.notiz;
  w["wert"] = wert_json(e.wert);
  w["rueckgaengig"] = e.rueckgaengig;
  return w;
}

// Uses the default reserve of 40 for the entry's members.
Wert als_json(const Eintrag& e) {
  Wert w = Wert::object();
  BaumSchreiber s(w);
  eintrag_schreiben(e, s);
  return w;
}

// Appends without clearing `ziel`, so a caller can place several entries into one text.
void json_text_anhaengen(const Eintrag& e, std::string& ziel) {
  TextSchreiber s(ziel);
  eintrag_schreiben(e, s);
  s.schliessen();
}

// The entry's members come first through BaumSchreiber. The two arrays are added afterwards with
// operator[], so they always follow the entry's keys.
Wert als_json(const EintragDetail& d) {
  Wert w = Wert::object();
  BaumSchreiber s(w);
  eintrag_schreiben(d.eintrag, s);
  Wert unter = Wert::array();
  for (const auto& u : d.unterpunkte) unter.push_back(als_json(u));
  w["unterpunkte"] = std::move(unter);
  Wert historie = Wert::array();
  for (const auto& h : d.historie) historie.push_back(als_json(h));
  w["historie"] = std::move(historie);
  return w;
}

std::string bestellung_text(const Bestellung& b) {
  return kh_core::json::schreiben(als_json(b));
}

// Both a parse failure and a reader failure give none, without saying which one occurred.
std::optional<Bestellung> bestellung_aus_text(std::string_view text) {
  auto w = kh_core::json::parsen(text);
  if (!w) return std::nullopt;
  auto b = kh_core::json::lesen<Bestellung>(w.wert());
  if (!b) return std::nullopt;
  return std::move(b).wert();
}

}  // namespace kh_server::store

namespace kh_core::json {

using namespace kh_server::store;

// Same matching as bestell_status_aus; a non-string value fails with the list of the four words.
FormErgebnis<BestellStatus> Leser<BestellStatus>::lesen(const Wert& w, const std::string& pfad) {
  if (w.is_string()) {
    if (auto s = bestell_status_aus(w.get_ref<const std::string&>())) return *s;
  }
  return fehlschlag(variantenfehler(w, {"bestellt", "versandt", "zugestellt", "retour"}, pfad));
}

// anzahl, einheit and berechnung are required. anker and saisonpause may be missing. pausiert
// defaults to false, so {"anzahl":2,...} without it reads as not paused.
FormErgebnis<IntervallDaten> Leser<IntervallDaten>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(
      w, "IntervallDaten", {"anzahl", "einheit", "berechnung", "anker", "saisonpause", "pausiert"},
      pfad);
  KH_TRY(o);
  IntervallDaten i;
  KH_TRY_SETZEN(i.anzahl, o->pflicht<uint32_t>("anzahl"));
  KH_TRY_SETZEN(i.einheit, o->pflicht<intervall::Einheit>("einheit"));
  KH_TRY_SETZEN(i.berechnung, o->pflicht<intervall::Berechnung>("berechnung"));
  KH_TRY_SETZEN(i.anker, o->optional<Datum>("anker"));
  KH_TRY_SETZEN(i.saisonpause, o->optional<intervall::Saisonpause>("saisonpause"));
  KH_TRY_SETZEN(i.pausiert, o->oder<bool>("pausiert", false));
  return i;
}

// Only the name is required; a missing unit becomes the empty text.
FormErgebnis<Messwert> Leser<Messwert>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Messwert", {"name", "einheit"}, pfad);
  KH_TRY(o);
  Messwert m;
  KH_TRY_SETZEN(m.name, o->pflicht<std::string>("name"));
  KH_TRY_SETZEN(m.einheit, o->oder<std::string>("einheit", ""));
  return m;
}

FormErgebnis<BestellSchritt> Leser<BestellSchritt>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "BestellSchritt", {"status", "datum"}, pfad);
  KH_TRY(o);
  BestellSchritt s;
  KH_TRY_SETZEN(s.status, o->pflicht<BestellStatus>("status"));
  KH_TRY_SETZEN(s.datum, o->pflicht<Datum>("datum"));
  return s;
}

// Only `status` is required. The texts default to empty, the price and both dates to none, and the
// history to an empty list.
FormErgebnis<Bestellung> Leser<Bestellung>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Bestellung",
                           {"haendler", "nummer", "preis", "status", "sendung", "rueckgabe_bis",
                            "garantie_bis", "verlauf"},
                           pfad);
  KH_TRY(o);
  Bestellung b;
  KH_TRY_SETZEN(b.haendler, o->oder<std::string>("haendler", ""));
  KH_TRY_SETZEN(b.nummer, o->oder<std::string>("nummer", ""));
  KH_TRY_SETZEN(b.preis, o->optional<double>("preis"));
  KH_TRY_SETZEN(b.status, o->pflicht<BestellStatus>("status"));
  KH_TRY_SETZEN(b.sendung, o->oder<std::string>("sendung", ""));
  KH_TRY_SETZEN(b.rueckgabe_bis, o->optional<Datum>("rueckgabe_bis"));
  KH_TRY_SETZEN(b.garantie_bis, o->optional<Datum>("garantie_bis"));
  KH_TRY_SETZEN(b.verlauf, o->oder<std::vector<BestellSchritt>>("verlauf", {}));
  return b;
}

}  // namespace kh_core::json
