/*
 * Checks how a task is sorted into due-date groups from its due date, its postponed-until date and
 * today. It also checks the count of overdue days and the text key of each group. The helper od
 * turns a null pointer into no date, so cases can leave either date out.
 */
#include "faelligkeit/faelligkeit.h"

#include <gtest/gtest.h>

namespace kh_core::faelligkeit {
namespace {

std::optional<Datum> od(const char* t) {
  if (!t) return std::nullopt;
  return Datum::lesen(t);
}

TEST(Faelligkeit, Gruppe) {
  struct Fall {
    const char* faellig;
    const char* zurueck;
    const char* heute;
    Gruppe erwartet;
  };
  // A postponement later than today wins over everything, even an overdue date; one on or before
  // today is ignored. From 12 Mar, 26 Mar (14 days ahead) is Demnaechst and 27 Mar (15 days) is
  // Spaeter. The cases at 9999 show the same window works at the end of the range.
  const std::vector<Fall> faelle = {
      {"2025-03-11", "2025-03-13", "2025-03-12", Gruppe::Zurueckgestellt},
      {"2025-03-11", "2025-03-12", "2025-03-12", Gruppe::Ueberfaellig},
      {"2025-03-11", "2025-03-01", "2025-03-12", Gruppe::Ueberfaellig},
      {nullptr, "2025-03-19", "2025-03-12", Gruppe::Zurueckgestellt},
      {nullptr, nullptr, "2025-03-12", Gruppe::OhneTermin},
      {nullptr, "2025-03-12", "2025-03-12", Gruppe::OhneTermin},
      {"2025-03-12", nullptr, "2025-03-12", Gruppe::Heute},
      {"2025-03-13", nullptr, "2025-03-12", Gruppe::Demnaechst},
      {"2025-03-26", nullptr, "2025-03-12", Gruppe::Demnaechst},
      {"2025-03-27", nullptr, "2025-03-12", Gruppe::Spaeter},
      {"9999-12-31", nullptr, "9999-12-20", Gruppe::Demnaechst},
      {"9999-12-31", nullptr, "9999-12-16", Gruppe::Spaeter},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(gruppe(od(f.faellig), od(f.zurueck), *od(f.heute)), f.erwartet)
        << (f.faellig ? f.faellig : "-") << " / " << (f.zurueck ? f.zurueck : "-") << " / " << f.heute;
  }
  // The enum order is checked as a sort order: Ueberfaellig and Heute both come before Demnaechst.
  EXPECT_LT(Gruppe::Heute, Gruppe::Demnaechst);
  EXPECT_LT(Gruppe::Ueberfaellig, Gruppe::Demnaechst);
}

TEST(Faelligkeit, TageUeberfaellig) {
  const Datum heute = *Datum::lesen("2025-03-12");
  // Future dates, same-day dates and a missing date all count as zero; only past dates give days
  // overdue.
  EXPECT_EQ(tage_ueberfaellig(od("2025-03-20"), heute), 0);
  EXPECT_EQ(tage_ueberfaellig(od("2025-03-12"), heute), 0);
  EXPECT_EQ(tage_ueberfaellig(std::nullopt, heute), 0);
  EXPECT_EQ(tage_ueberfaellig(od("2025-03-10"), heute), 2);
  // The full span of the date range, 3652058 days, must come out exactly.
  EXPECT_EQ(tage_ueberfaellig(od("0001-01-01"), *Datum::lesen("9999-12-31")), 3652058);
}

TEST(Faelligkeit, Texte) {
  const std::vector<std::pair<Gruppe, std::string_view>> faelle = {
      {Gruppe::Ueberfaellig, "ueberfaellig"}, {Gruppe::Heute, "heute"},
      {Gruppe::Demnaechst, "demnaechst"},     {Gruppe::Spaeter, "spaeter"},
      {Gruppe::OhneTermin, "ohne_termin"},    {Gruppe::Zurueckgestellt, "zurueckgestellt"},
  };
  for (const auto& [g, t] : faelle) EXPECT_EQ(text(g), t);
}

}  // namespace
}  // namespace kh_core::faelligkeit
