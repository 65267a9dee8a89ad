/*
 * Checks how a priority escalates against a fixed today, and how priorities convert to and from
 * text and JSON. The escalation table covers the edges around the due date: a missing due date or
 * threshold leaves the priority unchanged, Hoch never drops, and the largest uint32_t threshold
 * does not escalate.
 */
#include "prioritaet/prioritaet.h"

#include <gtest/gtest.h>

namespace kh_core::prioritaet {
namespace {

TEST(Prioritaet, Eskalation) {
  struct Fall {
    Prioritaet p;
    const char* faellig;
    std::optional<uint32_t> schwelle;
    Prioritaet erwartet;
  };
  const Datum heute = *Datum::lesen("2025-03-12");  // a Wednesday
  const std::vector<Fall> faelle = {
      {Prioritaet::Normal, "2025-03-11", 0, Prioritaet::Hoch},
      {Prioritaet::Normal, "2025-03-12", 0, Prioritaet::Normal},
      {Prioritaet::Normal, "2025-03-06", 7, Prioritaet::Normal},
      {Prioritaet::Normal, "2025-03-05", 7, Prioritaet::Hoch},
      {Prioritaet::Normal, "2025-03-09", 3, Prioritaet::Hoch},  // due Sunday, "hoch" from Wednesday
      {Prioritaet::Normal, "2025-03-10", 3, Prioritaet::Normal},
      {Prioritaet::Normal, nullptr, 1, Prioritaet::Normal},
      {Prioritaet::Normal, "2020-01-01", std::nullopt, Prioritaet::Normal},
      {Prioritaet::Hoch, "2025-03-20", 7, Prioritaet::Hoch},
      {Prioritaet::Hoch, nullptr, std::nullopt, Prioritaet::Hoch},
      {Prioritaet::Normal, "2025-03-11", 4294967295u, Prioritaet::Normal},
  };
  for (const auto& f : faelle) {
    // A null case string stands for no due date.
    const auto faellig = f.faellig ? Datum::lesen(f.faellig) : std::nullopt;
    // On failure the message shows "-" for no due date and 999 for no threshold.
    EXPECT_EQ(eskalation(f.p, faellig, f.schwelle, heute), f.erwartet)
        << (f.faellig ? f.faellig : "-") << " threshold " << f.schwelle.value_or(999);
  }
}

TEST(Prioritaet, TexteUndJson) {
  EXPECT_EQ(text(Prioritaet::Normal), "normal");
  EXPECT_EQ(text(Prioritaet::Hoch), "hoch");
  EXPECT_EQ(aus_text("hoch"), Prioritaet::Hoch);
  // Reading text is case-sensitive.
  EXPECT_EQ(aus_text("Hoch"), std::nullopt);
  EXPECT_EQ(*json::lesen<Prioritaet>(json::Wert("normal")), Prioritaet::Normal);
  // The second argument is the path that prefixes the full error text.
  EXPECT_EQ(json::lesen<Prioritaet>(json::Wert("HOCH"), "prioritaet").fehler().text(),
            "prioritaet: unknown variant `HOCH`, expected `normal` or `hoch`");
  // Without a path, the description alone holds the type error.
  EXPECT_EQ(json::lesen<Prioritaet>(json::Wert(1)).fehler().beschreibung,
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace kh_core::prioritaet
