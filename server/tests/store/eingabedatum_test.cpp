// Dates a caller hands the store: a year outside 1900..2200 is refused by every writer, with the
// member named and nothing written; the edges and dates kept from before pass.
#include "store/eingabedatum.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "schnappschuss.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_test::datum;

// Parses a request body the way the server does, and throws with the body and the parser's
// message. A typo in a test form then fails loudly instead of showing up as a store refusal.
EintragEingabe form(const std::string& json) {
  auto r = kh_core::json::koerper_lesen<EintragEingabe>(json);
  if (!r) throw std::runtime_error("form " + json + ": " + r.fehler().text);
  return std::move(r).wert();
}

// The expected refusal quotes the member path between German quotation marks („…“) and repeats the
// date as it was sent. Both are compared verbatim.
std::string ausserhalb(const std::string& feld, const std::string& tag) {
  return "\u201E" + feld + "\u201C: Das Datum " + tag + " liegt außerhalb der Jahre 1900 bis 2200.";
}

class EingabedatumTest : public kh_test::DatenbankTest {
 protected:
  int64_t neu(const kh_test::NeuerEintrag& n = {}) { return kh_test::eintrag_sql(db, n); }
};

TEST_F(EingabedatumTest, JederSchreiberWeistJahreAusserhalbAb) {
  // offen is the target of the change, complete and postpone steps. frueher receives a year-27 due
  // date through direct SQL, which bypasses the store's check.
  const int64_t offen = neu();
  kh_test::NeuerEintrag alt;
  alt.faellig = "0027-10-03";  // kept from an earlier release that took the year as typed
  const int64_t frueher = neu(alt);
  const std::string iv = R"("anzahl": 1, "einheit": "monate", "berechnung": "fix_ab_faelligkeit")";
  using Schritt = std::function<Ergebnis<Eintrag>()>;
  // Each helper returns a deferred step that captures its inputs by value. The loop can then take
  // its snapshot right before the step runs.
  auto anlegen = [&](std::string json) -> Schritt {
    return [this, json] { return eintrag_anlegen(db, form(json), heute); };
  };
  auto aendern = [&](int64_t id, std::string json) -> Schritt {
    return [this, id, json] { return eintrag_aendern(db, id, form(json), heute); };
  };
  auto erledigt_am = [&](const char* tag) -> Schritt {
    return [this, offen, tag] {
      ErledigenEingabe e;
      e.datum = datum(tag);
      return erledigen(db, offen, e, heute);
    };
  };
  auto bis = [&](const char* tag) -> Schritt {
    return [this, offen, tag] { return zurueckstellen(db, offen, datum(tag), heute); };
  };
  struct Fall {
    const char* was;
    Schritt schritt;
    std::string fehler;  // empty: taken
  };
  // Cases run in order against the one database. Accepted cases really write, so later cases meet
  // the state they left behind, for example offen's due date and order fields.
  const std::vector<Fall> faelle = {
      {"anlegen 0027", anlegen(R"({"titel": "x", "faellig": "0027-10-03"})"), ausserhalb("faellig", "0027-10-03")},
      {"anlegen 1899", anlegen(R"({"titel": "x", "faellig": "1899-12-31"})"), ausserhalb("faellig", "1899-12-31")},
      {"anlegen 2201", anlegen(R"({"titel": "x", "faellig": "2201-01-01"})"), ausserhalb("faellig", "2201-01-01")},
      {"anlegen 1900", anlegen(R"({"titel": "x", "faellig": "1900-01-01"})"), ""},
      {"anlegen 2200", anlegen(R"({"titel": "x", "faellig": "2200-12-31"})"), ""},
      {"ändern 0027", aendern(offen, R"({"faellig": "0027-10-03"})"), ausserhalb("faellig", "0027-10-03")},
      {"ändern 9999", aendern(offen, R"({"faellig": "9999-12-31"})"), ausserhalb("faellig", "9999-12-31")},
      {"Anker", aendern(offen, R"({"faellig": "2027-04-01", "intervall": {)" + iv + R"(, "anker": "0001-01-01"}})"),
       ausserhalb("intervall.anker", "0001-01-01")},
      {"Rückgabe", aendern(offen, R"({"bestellung": {"status": "bestellt", "rueckgabe_bis": "0027-04-01"}})"),
       ausserhalb("bestellung.rueckgabe_bis", "0027-04-01")},
      {"Garantie", aendern(offen, R"({"bestellung": {"status": "bestellt", "garantie_bis": "2229-04-01"}})"),
       ausserhalb("bestellung.garantie_bis", "2229-04-01")},
      {"Garantie 2200", aendern(offen, R"({"bestellung": {"status": "bestellt", "garantie_bis": "2200-04-01"}})"), ""},
      {"erledigt 0027", erledigt_am("0027-03-01"), ausserhalb("datum", "0027-03-01")},
      {"ausgeblendet bis 2201", bis("2201-01-01"), ausserhalb("bis", "2201-01-01")},
      {"ausgeblendet bis 2200", bis("2200-12-31"), ""},
      // A date kept from before blocks no other change; a new one replaces it.
      {"früher, Titel", aendern(frueher, R"({"titel": "neu"})"), ""},
      {"früher, neuer Termin", aendern(frueher, R"({"faellig": "2027-10-03"})"), ""},
  };
  // Only refusals are checked in depth: the error kind must be Ungueltig, the text must match
  // exactly, and the snapshot of every written table must be unchanged, so no partial write
  // slipped through.
  for (const Fall& f : faelle) {
    const std::string vorher = kh_test::schnappschuss(db);
    auto r = f.schritt();
    if (f.fehler.empty()) {
      EXPECT_TRUE(r.ok()) << f.was << ": " << r.fehler().text();
      continue;
    }
    ASSERT_FALSE(r.ok()) << f.was;
    EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig) << f.was;
    EXPECT_EQ(r.fehler().text(), f.fehler) << f.was;
    EXPECT_EQ(kh_test::schnappschuss(db), vorher) << f.was;
  }
  // The title-only change kept the year-27 date, and only the later change with a valid due date
  // replaced it. The stored value must now be that new date.
  EXPECT_EQ(wert("SELECT faellig FROM eintraege WHERE id = " + std::to_string(frueher)), "2027-10-03");
}

}  // namespace
