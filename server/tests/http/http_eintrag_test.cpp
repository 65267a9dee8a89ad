// Entry, category and people routes end to end over HTTP.
#include <gtest/gtest.h>

#include <functional>

#include "http_hilfe.h"

namespace kh_test {
namespace {

class HttpEintrag : public HttpTest {
 protected:
  // Returns the new id. On a failed create it returns 0 after the failed expectation, so the test
  // goes on.
  int64_t anlegen(const std::string& koerper) {
    auto a = senden(http::verb::post, "/api/eintraege", koerper);
    EXPECT_EQ(a.status, 200u) << a.koerper;
    return a.status == 200 ? a.json()["id"].get<int64_t>() : 0;
  }
  // For example, pfad(7, "/erledigen") gives "/api/eintraege/7/erledigen".
  std::string pfad(int64_t id, const std::string& rest = "") {
    return "/api/eintraege/" + std::to_string(id) + rest;
  }
  // A koerper of std::nullopt sends no body; k adds headers such as content-type.
  HttpAntwort post(const std::string& ziel, std::optional<std::string> koerper = std::nullopt,
                   const Kopfzeilen& k = {}) {
    return senden(http::verb::post, ziel, std::move(koerper), k);
  }
};

TEST_F(HttpEintrag, CreateReadChangeList) {
  auto neu = post("/api/eintraege", R"({"titel": "Filter wechseln", "faellig": "2020-01-01"})");
  EXPECT_EQ(neu.status, 200u);
  EXPECT_EQ(neu.json()["titel"], "Filter wechseln");
  const int64_t id = neu.json()["id"];

  auto detail = get(pfad(id));
  EXPECT_EQ(detail.status, 200u);
  EXPECT_TRUE(detail.json().contains("unterpunkte"));
  EXPECT_TRUE(detail.json().contains("historie"));

  auto geaendert = senden(http::verb::patch, pfad(id), R"({"titel": "Filter tauschen"})");
  EXPECT_EQ(geaendert.status, 200u);
  EXPECT_EQ(geaendert.json()["titel"], "Filter tauschen");

  // "TAUSCHEN" must find "Filter tauschen", and the "+" in the second query stands for a space.
  auto liste = get("/api/eintraege?suche=TAUSCHEN");
  ASSERT_EQ(liste.status, 200u);
  ASSERT_EQ(liste.json().size(), 1u);
  EXPECT_EQ(liste.json()[0]["id"], id);
  EXPECT_EQ(get("/api/eintraege?suche=nichts+davon").json().size(), 0u);

  // Entries are changed with PATCH, and PUT on an entry path gets 405.
  EXPECT_EQ(senden(http::verb::put, pfad(id), "{}").status, 405u);
  auto fehlt = get("/api/eintraege/0");
  EXPECT_EQ(fehlt.status, 404u);
  // Not-found answers are JSON with a "fehler" member.
  EXPECT_EQ(fehlt.koerper, R"({"fehler":"Eintrag nicht gefunden."})");
  // A title of only blanks is refused as empty.
  auto leer = post("/api/eintraege", R"({"titel": "  "})");
  EXPECT_EQ(leer.status, 400u);
  EXPECT_TRUE(leer.json()["fehler"].is_string());
}

TEST_F(HttpEintrag, CompletionBodyRules) {
  const int64_t a = anlegen(R"({"titel": "A"})");
  const int64_t b = anlegen(R"({"titel": "B"})");
  // No Content-Type: the body is not read, a plain completion.
  auto ohne = post(pfad(a, "/erledigen"));
  EXPECT_EQ(ohne.status, 200u) << ohne.koerper;
  EXPECT_EQ(ohne.json()["status"], "erledigt");
  auto leer_obj = post(pfad(b, "/erledigen"), "{}");
  EXPECT_EQ(leer_obj.status, 200u);
  EXPECT_EQ(leer_obj.json()["status"], "erledigt");

  const int64_t c = anlegen(R"({"titel": "C"})");
  struct Fall {
    const char* koerper;
    const char* typ;
    unsigned status;
  };
  // Once a type is sent the body is read: an empty JSON body gives 400, a wrong type 415, and null
  // 422. None of these completes the entry, as the next check shows.
  const Fall faelle[] = {{"", "application/json", 400}, {"{}", "text/plain", 415}, {"null", "application/json", 422}};
  for (const Fall& f : faelle) {
    auto r = post(pfad(c, "/erledigen"), std::string(f.koerper), {{"content-type", f.typ}});
    EXPECT_EQ(r.status, f.status) << f.koerper << " " << f.typ;
  }
  EXPECT_EQ(get(pfad(c)).json()["status"], "offen");

  // The actions without a body ignore what is sent.
  auto zurueck = post(pfad(a, "/zuruecknehmen"), "kein json", {{"content-type", "text/plain"}});
  EXPECT_EQ(zurueck.status, 200u) << zurueck.koerper;
  EXPECT_EQ(zurueck.json()["status"], "offen");
}

TEST_F(HttpEintrag, Postpone) {
  const int64_t id = anlegen(R"({"titel": "Später"})");
  struct Fall {
    const char* koerper;
    unsigned status;
  };
  // The rows expect {}, a null "bis", [null] and an unrecognised "BIS" to pass, and an impossible
  // date, [] and a repeated member to get 422. [null, null] is expected to get 400.
  const Fall faelle[] = {{"{}", 200},          {R"({"bis": null})", 200}, {"[null]", 200},
                         {R"({"BIS": "2099-01-01"})", 200},               {R"({"bis": "2027-02-30"})", 422},
                         {"[]", 422},          {"[null, null]", 400},    {R"({"bis": 1, "bis": 2})", 422}};
  for (const Fall& f : faelle) {
    auto r = post(pfad(id, "/zurueckstellen"), std::string(f.koerper));
    EXPECT_EQ(r.status, f.status) << f.koerper << " -> " << r.koerper;
  }
  // Unlike erledigen, zurueckstellen needs a JSON body, so both text/plain and no body get 415.
  EXPECT_EQ(post(pfad(id, "/zurueckstellen"), "{}", {{"content-type", "text/plain"}}).status, 415u);
  EXPECT_EQ(post(pfad(id, "/zurueckstellen")).status, 415u);
}

// A date whose year lies outside 1900..2200 (a two-digit year taken as typed, a slip) is refused
// on every route that takes a date, with the member named, and changes nothing.
TEST_F(HttpEintrag, DatesOutsideTheYearsAreRefused) {
  const int64_t id = anlegen(R"({"titel": "Tür ölen", "faellig": "2027-04-01"})");
  // Wraps a request in a std::function so the table can hold calls with different methods and
  // targets. The captured values are copies.
  auto hin = [&](http::verb v, std::string ziel, std::string koerper) {
    return std::function<HttpAntwort()>([this, v, ziel, koerper] { return senden(v, ziel, koerper); });
  };
  const auto patch = http::verb::patch;
  const auto post_ = http::verb::post;
  struct Fall {
    std::function<HttpAntwort()> anfrage;
    unsigned status;
    std::string fehler;  // the answer's "fehler" for a refusal
  };
  // The message follows the member name, which is set in „ “ quotes, for example „faellig“.
  const std::string aus = " liegt außerhalb der Jahre 1900 bis 2200.";
  // The rows cover PATCH, creation, the nested bestellung.garantie_bis, erledigen, zurueckstellen,
  // vorlage and vorlagen/4/verwenden. The last two rows are the bounds 1900-01-01 and 2200-12-31,
  // which must pass.
  const Fall faelle[] = {
      {hin(patch, pfad(id), R"({"faellig": "0027-10-03"})"), 400, "„faellig“: Das Datum 0027-10-03" + aus},
      {hin(post_, "/api/eintraege", R"({"titel": "y", "faellig": "1899-12-31"})"), 400, "„faellig“: Das Datum 1899-12-31" + aus},
      {hin(patch, pfad(id), R"({"bestellung": {"status": "bestellt", "garantie_bis": "0028-01-01"}})"), 400,
       "„bestellung.garantie_bis“: Das Datum 0028-01-01" + aus},
      {hin(post_, pfad(id, "/erledigen"), R"({"datum": "0027-03-01"})"), 400, "„datum“: Das Datum 0027-03-01" + aus},
      {hin(post_, pfad(id, "/zurueckstellen"), R"({"bis": "2201-01-01"})"), 400, "„bis“: Das Datum 2201-01-01" + aus},
      {hin(post_, pfad(id, "/vorlage"), R"({"vorlage_id": 4, "termin": "0027-10-03"})"), 400,
       "„termin“: Das Datum 0027-10-03" + aus},
      {hin(post_, "/api/vorlagen/4/verwenden", R"({"termin": "2227-10-03"})"), 400, "„termin“: Das Datum 2227-10-03" + aus},
      {hin(patch, pfad(id), R"({"faellig": "1900-01-01"})"), 200, ""},
      {hin(patch, pfad(id), R"({"faellig": "2200-12-31"})"), 200, ""},
  };
  for (const Fall& f : faelle) {
    // The open-entry list is taken before each request, so a refusal can be shown to change
    // nothing.
    const auto vorher = get("/api/eintraege?ansicht=offen").koerper;
    auto r = f.anfrage();
    EXPECT_EQ(r.status, f.status) << r.koerper;
    if (f.status != 200) {
      EXPECT_EQ(r.json()["fehler"], f.fehler) << r.koerper;
      EXPECT_EQ(get("/api/eintraege?ansicht=offen").koerper, vorher) << f.fehler;
    }
  }
  // The last accepted row leaves the due date at the upper bound.
  EXPECT_EQ(get(pfad(id)).json()["faellig"], "2200-12-31");
}

TEST_F(HttpEintrag, TrashAndFinalDelete) {
  const int64_t id = anlegen(R"({"titel": "Weg damit"})");
  struct Fall {
    const char* query;
    unsigned status;
  };
  // Only the words true and false are accepted. "1", "TRUE", a bare key and a repeated key all
  // fail as query errors.
  const Fall abgewiesen[] = {{"?endgueltig=1", 400}, {"?endgueltig=TRUE", 400}, {"?endgueltig", 400},
                             {"?endgueltig=true&endgueltig=true", 400}};
  for (const Fall& f : abgewiesen) {
    auto r = senden(http::verb::delete_, pfad(id, f.query));
    EXPECT_EQ(r.status, f.status) << f.query;
    EXPECT_TRUE(r.koerper.starts_with("Failed to deserialize query string: ")) << r.koerper;
  }
  EXPECT_EQ(get(pfad(id)).json()["status"], "offen");

  // Final deletion of an entry not yet in the trash is refused.
  auto endgueltig_zu_frueh = senden(http::verb::delete_, pfad(id, "?endgueltig=true"));
  EXPECT_EQ(endgueltig_zu_frueh.status, 400u);

  // endgueltig=false with an unknown extra key moves the entry to the trash.
  auto papierkorb = senden(http::verb::delete_, pfad(id, "?endgueltig=false&x=1"));
  EXPECT_EQ(papierkorb.status, 200u);
  EXPECT_EQ(papierkorb.json()["status"], "geloescht");
  // The first and last member names of the answer object are fixed.
  EXPECT_EQ(papierkorb.json().begin().key(), "abstand");
  EXPECT_EQ((--papierkorb.json().end()).key(), "zurueckgestellt_bis");
  // Trashing again without a query returns the very same body.
  EXPECT_EQ(senden(http::verb::delete_, pfad(id)).koerper, papierkorb.koerper);
  EXPECT_EQ(get("/api/eintraege?ansicht=papierkorb").json().size(), 1u);

  auto weg = senden(http::verb::delete_, pfad(id, "?endgueltig=true"));
  EXPECT_EQ(weg.status, 200u);
  EXPECT_EQ(weg.koerper, R"({"ok":true})");
  EXPECT_EQ(get(pfad(id)).status, 404u);
}

// A title stored with bytes that are not UTF-8 (an old file, a foreign writer): moving the entry to
// the trash succeeds and answers the title with the bytes replaced, like every other answer.
TEST_F(HttpEintrag, TrashAnswerWithBrokenStoredText) {
  const int64_t id = anlegen(R"({"titel": "Alt"})");
  {
    auto v = neue_datenbank(db_pfad);
    // The UPDATE stores a title containing a byte that is not UTF-8 directly, bypassing the API.
    ASSERT_TRUE(v.ausfuehren("UPDATE eintraege SET titel = CAST(X'41FF42' AS TEXT) WHERE id = " +
                             std::to_string(id))
                    .ok());
  }
  auto r = senden(http::verb::delete_, pfad(id));
  EXPECT_EQ(r.status, 200u) << r.koerper;
  if (r.status == 200) {
    // The bad byte must come back as the replacement character between the intact letters. The
    // literal is split so that "B" is not read as another hex digit.
    EXPECT_EQ(r.json()["titel"], "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(r.json()["status"], "geloescht");
  }
}

TEST_F(HttpEintrag, CategoriesAndPeople) {
  auto alle = get("/api/kategorien").json();
  // A fresh database is expected to hold seven categories, so the new one gets sortierung 8.
  ASSERT_EQ(alle.size(), 7u);
  auto neu = post("/api/kategorien", R"({"name": "Boot", "eskalation_tage": 14})");
  EXPECT_EQ(neu.status, 200u) << neu.koerper;
  EXPECT_EQ(neu.json()["sortierung"], 8);
  EXPECT_TRUE(neu.json()["tageslimit"].is_null());
  const int64_t boot = neu.json()["id"];
  // A second category with the same name is refused.
  EXPECT_EQ(post("/api/kategorien", R"({"name": "Boot"})").status, 400u);

  // The 404 comes even though the name is blank, so the id is judged before the body's content.
  auto fehlt = senden(http::verb::patch, "/api/kategorien/999", R"({"name": " "})");
  EXPECT_EQ(fehlt.status, 404u);
  EXPECT_EQ(fehlt.koerper, R"({"fehler":"Kategorie nicht gefunden."})");
  // An empty PATCH leaves the name unchanged.
  EXPECT_EQ(senden(http::verb::patch, "/api/kategorien/" + std::to_string(boot), "{}").json()["name"], "Boot");

  // Reorder: the new category first.
  std::string ids = "[" + std::to_string(boot);
  // The order list puts boot first, then the seven existing ids.
  for (const auto& k : alle) ids += "," + std::to_string(k["id"].get<int64_t>());
  ids += "]";
  auto geordnet = senden(http::verb::put, "/api/kategorien/reihenfolge", ids);
  EXPECT_EQ(geordnet.status, 200u);
  EXPECT_EQ(geordnet.json()[0]["id"], boot);
  // An empty list still returns all eight categories.
  EXPECT_EQ(senden(http::verb::put, "/api/kategorien/reihenfolge", "[]").json().size(), 8u);
  EXPECT_EQ(senden(http::verb::put, "/api/kategorien/reihenfolge", R"({"a":1})").status, 422u);

  const int64_t eintrag = anlegen("{\"titel\": \"Rumpf\", \"kategorie_id\": " + std::to_string(boot) + "}");
  // Deleting a category leaves its entries in place with kategorie_id set to null, as checked
  // below.
  auto geloescht = senden(http::verb::delete_, "/api/kategorien/" + std::to_string(boot));
  EXPECT_EQ(geloescht.koerper, R"({"ok":true})");
  EXPECT_EQ(senden(http::verb::delete_, "/api/kategorien/" + std::to_string(boot)).status, 404u);
  EXPECT_TRUE(get(pfad(eintrag)).json()["kategorie_id"].is_null());

  auto blank = post("/api/personen", R"({"name": " "})");
  EXPECT_EQ(blank.status, 400u);
  EXPECT_EQ(blank.koerper, R"({"fehler":"Bitte einen Namen eingeben."})");
  const int64_t anna = post("/api/personen", R"({"name": "Anna"})").json()["id"];
  post("/api/personen", R"({"name": "Bert"})");
  auto archiv = senden(http::verb::patch, "/api/personen/" + std::to_string(anna), R"({"archiviert": true})");
  EXPECT_EQ(archiv.json()["archiviert"], true);
  auto personen = get("/api/personen").json();
  // The archived Anna is still listed, after Bert at index 1.
  ASSERT_EQ(personen.size(), 2u);
  EXPECT_EQ(personen[1]["name"], "Anna");
  EXPECT_EQ(senden(http::verb::patch, "/api/personen/999", R"({"name": "X"})").status, 404u);
}

}  // namespace
}  // namespace kh_test
