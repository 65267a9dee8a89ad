// Device cards and the clocks they tell of: spans in words, the devices a card found ahead of its
// clock, and when such a report names this device's own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "sync/karte.h"
#include "test_hilfe.h"

namespace {

namespace sync = kh_server::sync;
using namespace std::chrono_literals;

TEST(Karte, SpansAreRoundedToTheNearestMinuteHourOrDay) {
  struct Fall {
    int64_t sekunden;
    const char* text;
  };
  const Fall faelle[] = {
      {60, "1 Minute"},
      {89, "1 Minute"},
      {90, "2 Minuten"},
      {6 * 60, "6 Minuten"},
      {49 * 60 + 29, "49 Minuten"},
      {49 * 60 + 30, "1 Stunde"},
      {59 * 60 + 50, "1 Stunde"},  // a card ten seconds old from a clock an hour fast
      {3600, "1 Stunde"},
      {90 * 60 - 1, "1 Stunde"},
      {90 * 60, "2 Stunden"},
      {23 * 3600 + 29 * 60, "23 Stunden"},
      {23 * 3600 + 30 * 60, "1 Tag"},
      {86400 - 10, "1 Tag"},
      {36 * 3600, "2 Tage"},
      {3 * 86400 + 60, "3 Tage"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(sync::dauer_text(f.sekunden), f.text) << f.sekunden;
}

// The devices found ahead go into the card as whole minutes and come back from it; a card without
// them is written as before, and a list that is not one loses what is not a span but keeps the card.
TEST(Karte, DevicesFoundAheadAreWrittenAndReadBack) {
  kh_test::TempOrdner o;
  const sync::Geraet g{"abc", "Küche", "test", "0.1.0", "2027-01-01T10:00:00+01:00", true};
  EXPECT_EQ(sync::geraet_text(g).find("voraus"), std::string::npos);
  EXPECT_EQ(sync::geraet_text(g, {{"x1", 60}, {"x2", 1440}}),
            "{\n  \"id\": \"abc\",\n  \"name\": \"Küche\",\n  \"art\": \"test\",\n  \"version\": \"0.1.0\",\n"
            "  \"zuletzt\": \"2027-01-01T10:00:00+01:00\",\n  \"ich\": true,\n  \"voraus\": {\n    \"x1\": 60,\n"
            "    \"x2\": 1440\n  }\n}");
  kh_test::datei_schreiben(o / "a.json", sync::geraet_text(g, {{"x1", 60}}));
  auto a = sync::karte_lesen(o / "a.json");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->geraet.name, "Küche");
  EXPECT_EQ(a->voraus, (std::map<std::string, int64_t>{{"x1", 60}}));

  struct Fall {
    const char* voraus;
    std::map<std::string, int64_t> gelesen;
  };
  const Fall faelle[] = {
      {R"([60])", {}},
      {R"("60")", {}},
      {R"({"a":60,"b":-1,"c":0,"d":"7","e":7.5,"f":null,"g":99999999999,"h":18446744073709551615})", {{"a", 60}}},
  };
  for (const Fall& f : faelle) {
    kh_test::datei_schreiben(o / "b.json", std::string(R"({"id":"b","name":"B","art":"t","version":"1",)") +
                                               R"("zuletzt":"z","voraus":)" + f.voraus + "}");
    auto b = sync::karte_lesen(o / "b.json");
    ASSERT_TRUE(b) << f.voraus;
    EXPECT_EQ(b->voraus, f.gelesen) << f.voraus;
  }
}

// Another device's card reports this clock ahead: named while the card's own time bears it out,
// lying behind this clock by about the reported span (no more than a card ages besides).
TEST(Karte, AReportOfThisClockAheadIsNamedWhileTheCardBearsItOut) {
  const auto jetzt = std::chrono::system_clock::from_time_t(2000000000);
  const auto zeit = [&](std::chrono::seconds zurueck) {
    const std::time_t t = std::chrono::system_clock::to_time_t(jetzt - zurueck);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text);
  };
  struct Fall {
    const char* was;
    std::string zuletzt;
    std::map<std::string, int64_t> voraus;
    const char* erwartet;  // nullptr: not named
  };
  const Fall faelle[] = {
      {"an hour, the card just written", zeit(3600s), {{"ich", 60}}, "1 Stunde"},
      {"an hour, the card as old as a card gets", zeit(3600s + 900s), {{"ich", 60}}, "1 Stunde"},
      {"an hour, the other device gone since", zeit(3600s + 901s), {{"ich", 60}}, nullptr},
      {"an hour, this clock set right since", zeit(54min + 59s), {{"ich", 60}}, nullptr},
      {"a day", zeit(24h + 20s), {{"ich", 1440}}, "1 Tag"},
      {"six minutes", zeit(6min), {{"ich", 6}}, "6 Minuten"},
      {"within the tolerance", zeit(5min), {{"ich", 5}}, nullptr},
      {"another device reported", zeit(3600s), {{"du", 60}}, nullptr},
      {"a card time that is none", "gestern", {{"ich", 60}}, nullptr},
  };
  for (const Fall& f : faelle) {
    const sync::Karte karte{{"b", "Büro", "test", "1", f.zuletzt, false}, f.voraus};
    const auto text = sync::eigene_uhr_abweichung(karte, "ich", jetzt);
    if (!f.erwartet) {
      EXPECT_FALSE(text) << f.was << ": " << *text;
      continue;
    }
    ASSERT_TRUE(text) << f.was;
    EXPECT_EQ(*text, "Die Uhr dieses Geräts geht etwa " + std::string(f.erwartet) +
                         " vor (oder die Uhr von „Büro“ nach): Änderungen und Löschungen können deshalb verloren "
                         "gehen – bitte auf beiden Geräten Datum und Uhrzeit prüfen.")
        << f.was;
  }
}

}  // namespace
