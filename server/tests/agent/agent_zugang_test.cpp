// The agent access switch and its key in sync_meta.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "agent/zugang.h"
#include "test_hilfe.h"

namespace {

namespace agent = kh_server::agent;

// Fixture that only gives the tests the base's database.
class AgentZugang : public kh_test::DatenbankTest {};

// A random source that always fails, handed to einschalten to reach its error path.
kh_core::Ergebnis<std::string, std::string> kaputter_zufall() {
  return kh_core::fehlschlag(std::string("getrandom: Function not implemented"));
}

TEST_F(AgentZugang, KeyIsAVersion4UuidBehindMr) {
  auto a = agent::neuer_schluessel(nullptr);
  auto b = agent::neuer_schluessel(nullptr);
  ASSERT_TRUE(a && b);
  // "mr_" followed by 32 hex digits: the version nibble must be 4 and the variant nibble 8 to b,
  // which is a version 4 UUID without dashes.
  const std::regex form("mr_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  EXPECT_TRUE(std::regex_match(a.wert(), form)) << a.wert();
  EXPECT_TRUE(std::regex_match(b.wert(), form)) << b.wert();
  EXPECT_NE(a.wert(), b.wert());
}

// Passing false reuses a stored key and passing true replaces it. Switching off clears the stored
// key, and switching on after that draws a fresh one.
TEST_F(AgentZugang, SwitchingOnKeepsTheKeyUnlessANewOneIsAsked) {
  EXPECT_FALSE(agent::schluessel(db));
  auto erster = agent::einschalten(db, false);
  ASSERT_TRUE(erster);
  EXPECT_EQ(agent::schluessel(db), erster.wert());
  EXPECT_EQ(agent::einschalten(db, false).wert(), erster.wert());
  auto neuer = agent::einschalten(db, true);
  EXPECT_NE(neuer.wert(), erster.wert());
  EXPECT_EQ(agent::schluessel(db), neuer.wert());

  ASSERT_TRUE(agent::ausschalten(db).ok());
  EXPECT_FALSE(agent::schluessel(db));
  // After switching off, the query yields empty text, so the old key is no longer readable in
  // sync_meta.
  EXPECT_EQ(wert("SELECT wert FROM sync_meta WHERE schluessel = 'agent_schluessel'"), "");
  auto wieder = agent::einschalten(db, false);
  EXPECT_NE(wieder.wert(), neuer.wert());
}

// When the random source fails, the error kind is Ungueltig with an internal-error text, and the
// key already stored is kept.
TEST_F(AgentZugang, FailingRandomSourceStoresNothing) {
  auto alt = agent::einschalten(db, false).wert();
  auto r = agent::einschalten(db, true, kaputter_zufall);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler().art(), kh_server::store::Fehler::Art::Ungueltig);
  EXPECT_EQ(r.fehler().text().rfind("Interner Fehler: ", 0), 0u) << r.fehler().text();
  EXPECT_EQ(agent::schluessel(db), alt);
}

// A missing sync_meta table makes schluessel report "off" instead of failing, while einschalten
// reports a database error.
TEST_F(AgentZugang, UnreadableRowCountsAsOff) {
  sql("INSERT OR REPLACE INTO sync_meta(schluessel, wert) VALUES('agent_schluessel', 'mr_a')");
  EXPECT_EQ(agent::schluessel(db), "mr_a");
  sql("DROP TABLE sync_meta");
  EXPECT_FALSE(agent::schluessel(db));
  auto r = agent::einschalten(db, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler().art(), kh_server::store::Fehler::Art::Datenbank);
}

// Only identical whole texts match; a prefix or an extension does not. An empty presented key
// never matches, not even an empty stored one.
TEST(AgentSchluessel, ComparedAsWholeTexts) {
  struct Fall {
    const char* vorgelegt;
    const char* gespeichert;
    bool gleich;
  } faelle[] = {
      {"mr_abc", "mr_abc", true},  {"mr_abd", "mr_abc", false}, {"mr_ab", "mr_abc", false},
      {"mr_abcd", "mr_abc", false}, {"", "mr_abc", false},     {"", "", false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(agent::schluessel_gleich(f.vorgelegt, f.gespeichert), f.gleich)
        << f.vorgelegt << " / " << f.gespeichert;
}

}  // namespace
