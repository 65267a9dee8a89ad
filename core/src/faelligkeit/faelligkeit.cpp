/*
 * Sorts an entry into a due group and computes its days overdue and effective priority, all
 * against a `heute` the caller passes in. stand() combines gruppe(), the priority escalation and
 * tage_ueberfaellig(), except for reference dates, which it returns as ohne_termin with their own
 * priority.
 */
#include "faelligkeit/faelligkeit.h"

namespace kh_core::faelligkeit {
namespace {
constexpr int64_t kDemnaechstTage = 14;
}  // namespace

std::string_view text(Gruppe g) {
  switch (g) {
    case Gruppe::Ueberfaellig: return "ueberfaellig";
    case Gruppe::Heute: return "heute";
    case Gruppe::Demnaechst: return "demnaechst";
    case Gruppe::Spaeter: return "spaeter";
    case Gruppe::OhneTermin: return "ohne_termin";
    case Gruppe::Zurueckgestellt: return "zurueckgestellt";
  }
  return "ohne_termin";
}

Gruppe gruppe(std::optional<Datum> faellig, std::optional<Datum> zurueckgestellt_bis, Datum heute) {
  // A postponement still in the future wins over any due date; one ending today or earlier is
  // ignored.
  if (zurueckgestellt_bis && *zurueckgestellt_bis > heute) return Gruppe::Zurueckgestellt;
  if (!faellig) return Gruppe::OhneTermin;
  if (*faellig < heute) return Gruppe::Ueberfaellig;
  if (*faellig == heute) return Gruppe::Heute;
  // The 14 days are inclusive: with today the 1st, the 15th is Demnaechst and the 16th Spaeter. If
  // the sum has no value, the largest date is the limit.
  const Datum grenze = heute.plus_tage(kDemnaechstTage).value_or(Datum::groesstes());
  return *faellig > grenze ? Gruppe::Spaeter : Gruppe::Demnaechst;
}

int64_t tage_ueberfaellig(std::optional<Datum> faellig, Datum heute) {
  if (!faellig) return 0;
  const int64_t tage = tage_zwischen(*faellig, heute);
  return tage > 0 ? tage : 0;
}

bool ist_faellig(Gruppe g) { return g == Gruppe::Ueberfaellig || g == Gruppe::Heute; }

Stand stand(const Termine& t, std::optional<uint32_t> eskalation_tage, Datum heute) {
  if (!eskalation_zaehlt(t)) return Stand{Gruppe::OhneTermin, t.prioritaet, 0};
  return Stand{gruppe(t.faellig, t.zurueckgestellt_bis, heute),
               prioritaet::eskalation(t.prioritaet, t.faellig, eskalation_tage, heute),
               tage_ueberfaellig(t.faellig, heute)};
}

}  // namespace kh_core::faelligkeit
