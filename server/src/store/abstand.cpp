/*
 * Maps the offset unit to and from its stored text, moves a reference date by an offset, builds an
 * offset from the two nullable columns, and writes and reads its JSON form. The column path
 * (Abstand::aus) and the JSON unit reader both match text through abstand_einheit_aus, so the
 * database and a request accept the same three words. A mismatch gives none or a reader failure,
 * never a guessed unit.
 */
#include "store/abstand.h"

namespace kh_server::store {

std::string_view text(AbstandEinheit e) {
  switch (e) {
    case AbstandEinheit::Tage: return "tage";
    case AbstandEinheit::Wochen: return "wochen";
    case AbstandEinheit::Monate: return "monate";
  }
  // Reached only when the enum holds a value outside its three enumerators; such a value is
  // written as "tage".
  return "tage";
}

std::optional<AbstandEinheit> abstand_einheit_aus(std::string_view t) {
  if (t == "tage") return AbstandEinheit::Tage;
  if (t == "wochen") return AbstandEinheit::Wochen;
  if (t == "monate") return AbstandEinheit::Monate;
  return std::nullopt;
}

// plus_tage and plus_monate give an optional date, so `d` stays empty when the result falls
// outside the representable range.
kh_core::Datum Abstand::ab(kh_core::Datum bezug) const {
  std::optional<kh_core::Datum> d;
  switch (einheit) {
    case AbstandEinheit::Tage: d = bezug.plus_tage(anzahl); break;
    // 7 x anzahl is computed in 64 bits, so it cannot overflow; the date range decides.
    case AbstandEinheit::Wochen: d = bezug.plus_tage(int64_t{7} * anzahl); break;
    case AbstandEinheit::Monate: d = bezug.plus_monate(anzahl); break;
  }
  // For example, anzahl -2 with Wochen moves the date 14 days back. Any overflow returns the
  // reference date unchanged.
  return d.value_or(bezug);
}

std::optional<Abstand> Abstand::aus(std::optional<int32_t> anzahl,
                                    std::optional<std::string_view> einheit) {
  // One column null and the other set also gives none, so a half-written pair is treated as no
  // offset.
  if (!anzahl || !einheit) return std::nullopt;
  auto e = abstand_einheit_aus(*einheit);
  if (!e) return std::nullopt;
  return Abstand{*anzahl, *e};
}

kh_core::json::Wert als_json(const Abstand& a) {
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["anzahl"] = a.anzahl;
  w["einheit"] = std::string(text(a.einheit));
  return w;
}

}  // namespace kh_server::store

namespace kh_core::json {

using kh_server::store::Abstand;
using kh_server::store::AbstandEinheit;

FormErgebnis<AbstandEinheit> Leser<AbstandEinheit>::lesen(const Wert& w, const std::string& pfad) {
  if (w.is_string()) {
    if (auto e = kh_server::store::abstand_einheit_aus(w.get_ref<const std::string&>())) return *e;
  }
  // A non-string value and an unknown word get the same failure, which lists the three accepted
  // words at `pfad`.
  return fehlschlag(variantenfehler(w, {"tage", "wochen", "monate"}, pfad));
}

FormErgebnis<Abstand> Leser<Abstand>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Abstand", {"anzahl", "einheit"}, pfad);
  KH_TRY(o);
  auto anzahl = o->pflicht<int32_t>("anzahl");
  KH_TRY(anzahl);
  auto einheit = o->pflicht<AbstandEinheit>("einheit");
  KH_TRY(einheit);
  return Abstand{anzahl.wert(), einheit.wert()};
}

}  // namespace kh_core::json
