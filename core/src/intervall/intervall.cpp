#include "intervall/intervall.h"

#include <algorithm>
#include <limits>

namespace kh_core::intervall {
namespace {

constexpr uint64_t kMaxAnzahlMalK = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxTageOderMonate = 2147483647;
constexpr uint64_t kMaxWochen = 306783378;
// Once the scan is this many steps in, it gives up (bounds the work under the connection lock).
constexpr uint64_t kMaxSchritte = 10000;
// A paused candidate this many days beyond the first one ends the search.
constexpr int64_t kMaxPausenTage = 732;

// `basis` plus k steps of the rule, computed from the base with the whole product so that a
// clamped month end never drifts; none when the step fails.
std::optional<Datum> schritte(const Intervall& iv, Datum basis, uint64_t k) {
  // Also bounds the probe for a count of 0, which the store never keeps.
  if (k > kMaxAnzahlMalK / std::max<uint64_t>(iv.anzahl, 1)) return std::nullopt;
  const uint64_t m = static_cast<uint64_t>(iv.anzahl) * k;
  switch (iv.einheit) {
    case Einheit::Tage:
      if (m > kMaxTageOderMonate) return std::nullopt;
      return basis.plus_tage(static_cast<int64_t>(m));
    case Einheit::Wochen:
      if (m > kMaxWochen) return std::nullopt;
      return basis.plus_tage(static_cast<int64_t>(m) * 7);
    case Einheit::Monate:
      if (m > kMaxTageOderMonate) return std::nullopt;
      return basis.plus_monate(static_cast<int64_t>(m));
    case Einheit::Jahre:
      if (m * 12 > kMaxTageOderMonate) return std::nullopt;
      return basis.plus_monate(static_cast<int64_t>(m) * 12);
  }
  return std::nullopt;
}

bool in_pause(const Intervall& iv, Datum d) {
  if (!iv.saisonpause) return false;
  const uint32_t von = iv.saisonpause->von_monat;
  const uint32_t bis = iv.saisonpause->bis_monat;
  const auto m = static_cast<uint32_t>(d.monat());
  return von <= bis ? (von <= m && m <= bis) : (m >= von || m <= bis);
}

// The first day of the month after the pause, seen from `d`. A last month outside 1..12 never
// reaches here from the store; `d` itself is returned then. Past the end of the date range the
// last representable day stands in.
Datum erster_tag_nach_pause(const Saisonpause& p, Datum d) {
  if (p.bis_monat < 1 || p.bis_monat > 12) return d;
  int64_t jahr = d.jahr();
  if (p.von_monat > p.bis_monat && static_cast<uint32_t>(d.monat()) >= p.von_monat) ++jahr;
  std::optional<Datum> ergebnis = p.bis_monat == 12 ? Datum::aus(jahr + 1, 1, 1)
                                                    : Datum::aus(jahr, p.bis_monat + 1, 1);
  return ergebnis ? *ergebnis : Datum::groesstes();
}

// The fixed series anker + k steps: the first candidate that `erreicht` accepts (strictly after
// the reference date, or on or after it) and that lies outside the pause.
template <class Erreicht>
Datum fixe_reihe(const Intervall& iv, Erreicht erreicht) {
  // Exponential probe for a lower bound: every k up to `lo` is not yet reached.
  uint64_t lo = 0;
  uint64_t hi = 0;
  for (uint64_t k = 1;; k = 2 * k + 1) {
    const auto c = schritte(iv, iv.anker, k);
    if (!c || erreicht(*c)) {
      hi = k;
      break;
    }
    lo = k;
  }
  // Binary search for the last k that is not yet reached, so that the bounded scan below starts
  // right before the first candidate that counts instead of possibly far before it.
  while (hi - lo > 1) {
    const uint64_t mitte = lo + (hi - lo) / 2;
    const auto c = schritte(iv, iv.anker, mitte);
    if (c && !erreicht(*c)) {
      lo = mitte;
    } else {
      hi = mitte;
    }
  }
  std::optional<Datum> erster_pausiert;
  for (uint64_t k = lo; k < lo + kMaxSchritte; ++k) {
    const auto c = schritte(iv, iv.anker, k);
    if (!c) break;
    if (!erreicht(*c)) continue;
    if (!in_pause(iv, *c)) return *c;
    if (!erster_pausiert) {
      erster_pausiert = c;
    } else if (tage_zwischen(*erster_pausiert, *c) > kMaxPausenTage) {
      break;
    }
  }
  if (!iv.saisonpause) return iv.anker;
  return erster_tag_nach_pause(*iv.saisonpause, erster_pausiert ? *erster_pausiert : iv.anker);
}

Datum ab_erledigung(const Intervall& iv, Datum erledigt_am) {
  if (!iv.saisonpause) {
    const auto c = schritte(iv, erledigt_am, 1);
    return c ? *c : erledigt_am;
  }
  std::optional<Datum> erster_pausiert;
  for (uint64_t k = 1; k <= kMaxSchritte; ++k) {
    const auto c = schritte(iv, erledigt_am, k);
    if (!c) break;
    if (!in_pause(iv, *c)) return *c;
    if (!erster_pausiert) erster_pausiert = c;
    if (tage_zwischen(erledigt_am, *c) > kMaxPausenTage) break;
  }
  return erster_tag_nach_pause(*iv.saisonpause, erster_pausiert ? *erster_pausiert : erledigt_am);
}

}  // namespace

Datum Intervall::naechster_termin(std::optional<Datum> faellig, Datum erledigt_am) const {
  if (berechnung == Berechnung::AbErledigung) return ab_erledigung(*this, erledigt_am);
  const Datum r = faellig && *faellig > erledigt_am ? *faellig : erledigt_am;
  return fixe_reihe(*this, [r](Datum c) { return c > r; });
}

Datum Intervall::termin_beim_fortsetzen(std::optional<Datum> faellig, Datum heute) const {
  if (berechnung == Berechnung::AbErledigung) return faellig && *faellig > heute ? *faellig : heute;
  return fixe_reihe(*this, [heute](Datum c) { return c >= heute; });
}

std::string_view text(Einheit e) {
  switch (e) {
    case Einheit::Tage: return "tage";
    case Einheit::Wochen: return "wochen";
    case Einheit::Monate: return "monate";
    case Einheit::Jahre: return "jahre";
  }
  return "tage";
}

std::optional<Einheit> einheit_aus(std::string_view t) {
  for (Einheit e : {Einheit::Tage, Einheit::Wochen, Einheit::Monate, Einheit::Jahre}) {
    if (text(e) == t) return e;
  }
  return std::nullopt;
}

std::string_view text(Berechnung b) {
  return b == Berechnung::AbErledigung ? "ab_erledigung" : "fix_ab_faelligkeit";
}

std::optional<Berechnung> berechnung_aus(std::string_view t) {
  if (t == "fix_ab_faelligkeit") return Berechnung::FixAbFaelligkeit;
  if (t == "ab_erledigung") return Berechnung::AbErledigung;
  return std::nullopt;
}

json::Wert als_json(const Saisonpause& p) {
  json::Wert w = json::Wert::object();
  w["von_monat"] = p.von_monat;
  w["bis_monat"] = p.bis_monat;
  return w;
}

}  // namespace kh_core::intervall

namespace kh_core::json {

FormErgebnis<intervall::Einheit> Leser<intervall::Einheit>::lesen(const Wert& w,
                                                                  const std::string& pfad) {
  if (w.is_string()) {
    if (auto e = intervall::einheit_aus(w.get_ref<const std::string&>())) return *e;
  }
  return fehlschlag(variantenfehler(w, {"tage", "wochen", "monate", "jahre"}, pfad));
}

FormErgebnis<intervall::Berechnung> Leser<intervall::Berechnung>::lesen(const Wert& w,
                                                                        const std::string& pfad) {
  if (w.is_string()) {
    if (auto b = intervall::berechnung_aus(w.get_ref<const std::string&>())) return *b;
  }
  return fehlschlag(variantenfehler(w, {"fix_ab_faelligkeit", "ab_erledigung"}, pfad));
}

FormErgebnis<intervall::Saisonpause> Leser<intervall::Saisonpause>::lesen(const Wert& w,
                                                                          const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Saisonpause", {"von_monat", "bis_monat"}, pfad);
  KH_TRY(o);
  auto von = o->pflicht<uint32_t>("von_monat");
  KH_TRY(von);
  auto bis = o->pflicht<uint32_t>("bis_monat");
  KH_TRY(bis);
  return intervall::Saisonpause{*von, *bis};
}

}  // namespace kh_core::json
