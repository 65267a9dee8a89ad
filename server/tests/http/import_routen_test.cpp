#include <gtest/gtest.h>

#include <string>

#include "http_hilfe.h"

namespace {

using kh_test::http::verb;

class ImportRoutenTest : public kh_test::HttpTest {
 protected:
  kh_test::HttpAntwort vorschau(const std::string& koerper) {
    return senden(verb::post, "/api/import/vorschau", koerper);
  }
  kh_test::HttpAntwort importieren(const std::string& koerper) {
    return senden(verb::post, "/api/import", koerper);
  }
  // Entries in the database, read over a connection of its own.
  std::string anzahl_eintraege() {
    auto v = kh_test::neue_datenbank(db_pfad);
    auto a = v.anweisung("SELECT count(*) FROM eintraege");
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(a->schritt().ok());
    return std::to_string(a->spalte<int64_t>(0).wert());
  }
};

TEST_F(ImportRoutenTest, AbgewieseneKoerper) {
  EXPECT_EQ(vorschau(R"({"text": "Titel\nx"})").status, 422u);
  EXPECT_EQ(vorschau(R"({"dateiname": "a.csv", "text": 5})").status, 422u);
  EXPECT_EQ(vorschau(R"({"dateiname": "a", "dateiname": "b", "text": ""})").status, 422u);
  EXPECT_EQ(vorschau("{").status, 400u);
  auto text = senden(verb::post, "/api/import/vorschau", R"({"dateiname":"a","text":"x"})",
                     {{"content-type", "text/plain"}});
  EXPECT_EQ(text.status, 415u);
  EXPECT_EQ(importieren(R"({"format": "xls", "eintraege": []})").status, 422u);
  EXPECT_EQ(importieren(R"({"format": "csv", "eintraege": [{"beschreibung": "x"}]})").status,
            422u);
  EXPECT_EQ(senden(verb::get, "/api/import").status, 405u);
}

TEST_F(ImportRoutenTest, VorschauUndImport) {
  const std::string datei =
      "Aufgabe;Kategorie;Intervall;Fällig\n"
      "Dachrinne;Haus;jährlich;01.10.2027\n"
      "Rasen;Garten;;kaputt\n";
  nlohmann::json anfrage = {{"dateiname", "Wartung.csv"}, {"text", datei}};
  auto v = vorschau(anfrage.dump());
  ASSERT_EQ(v.status, 200u) << v.koerper;
  auto j = v.json();
  EXPECT_EQ(j["format"], "csv");
  ASSERT_EQ(j["eintraege"].size(), 2u);
  EXPECT_EQ(j["eintraege"][0]["doppelt"], false);
  EXPECT_EQ(j["eintraege"][1]["hinweise"][0], "Zeile 3: Datum „kaputt“ nicht lesbar");
  EXPECT_EQ(j["spalten"][0], nlohmann::ordered_json::array({"Aufgabe", "Titel"}));
  EXPECT_EQ(anzahl_eintraege(), "0");

  // The preview's rows go back as they are, "doppelt" included.
  nlohmann::ordered_json koerper = {{"format", j["format"]}, {"eintraege", j["eintraege"]}};
  auto r = importieren(koerper.dump());
  ASSERT_EQ(r.status, 200u) << r.koerper;
  EXPECT_EQ(r.koerper, R"({"angelegt":2,"kategorien_neu":[],"personen_neu":[]})");

  auto wieder = vorschau(anfrage.dump());
  ASSERT_EQ(wieder.status, 200u);
  const auto wieder_json = wieder.json();
  ASSERT_EQ(wieder_json["eintraege"].size(), 2u);
  for (const auto& e : wieder_json["eintraege"]) EXPECT_EQ(e["doppelt"], true);
  EXPECT_EQ(anzahl_eintraege(), "2");
}

TEST_F(ImportRoutenTest, AnfrageAlsFeld) {
  auto v = vorschau(R"(["liste.csv", "Rasen mähen"])");
  ASSERT_EQ(v.status, 200u) << v.koerper;
  EXPECT_EQ(v.json()["eintraege"][0]["titel"], "Rasen mähen");
}

TEST_F(ImportRoutenTest, Fehlerantworten) {
  auto leer = importieren(R"({"format": "csv", "eintraege": []})");
  EXPECT_EQ(leer.status, 400u);
  EXPECT_EQ(leer.koerper, R"({"fehler":"Keine Einträge ausgewählt."})");

  auto abgelehnt = importieren(
      R"({"format": "ics", "eintraege": [{"titel": "A", "kategorie": "Neu"}, {"titel": "B"},)"
      R"( {"titel": "C", "intervall_anzahl": 0, "intervall_einheit": "tage", "faellig": "2027-01-01"}]})");
  EXPECT_EQ(abgelehnt.status, 400u);
  EXPECT_EQ(abgelehnt.json()["fehler"], "„C“: Das Intervall muss mindestens 1 sein.");
  EXPECT_EQ(anzahl_eintraege(), "0");

  std::string viele = "Titel\n";
  for (int i = 0; i < 5001; ++i) viele.append("z").append(std::to_string(i)).append("\n");
  auto zu_viele = vorschau(nlohmann::json{{"dateiname", ""}, {"text", viele}}.dump());
  EXPECT_EQ(zu_viele.status, 400u);
  EXPECT_EQ(zu_viele.json()["fehler"],
            "Die Datei enthält 5001 Einträge – höchstens 5000 auf einmal.");
}

// Bodies far larger than everyday requests take the reader's long-text path: the answer is the
// same as for any other body.
TEST_F(ImportRoutenTest, GrosseDatei) {
  auto datei = [](int zeilen) {
    std::string t = "Titel;Status;Notiz\n";
    for (int i = 0; i < zeilen; ++i)
      t += "\"Prüfung \"\"" + std::to_string(i) + "\"\"\";" + (i % 7 == 6 ? "erledigt" : "offen") +
           ";\"Zeile eins\nZeile zwei\"\n";
    return t;
  };
  const std::string klein = datei(4500);  // 4500 rows, 3858 of them open
  ASSERT_GT(klein.size(), 128u * 1024u);
  auto v = vorschau(nlohmann::json{{"dateiname", "gross.csv"}, {"text", klein}}.dump());
  ASSERT_EQ(v.status, 200u) << v.koerper.substr(0, 200);
  const auto j = v.json();
  ASSERT_EQ(j["eintraege"].size(), 3858u);
  EXPECT_EQ(j["eintraege"][0]["titel"], "Prüfung \"0\"");
  EXPECT_EQ(j["eintraege"][3857]["titel"], "Prüfung \"4499\"");
  EXPECT_EQ(j["eintraege"][3857]["beschreibung"], "Zeile eins\nZeile zwei");

  // Past the limit the rows are only counted, and done rows still do not count.
  auto zu_viele = vorschau(nlohmann::json{{"dateiname", "gross.csv"}, {"text", datei(7000)}}.dump());
  EXPECT_EQ(zu_viele.status, 400u);
  EXPECT_EQ(zu_viele.json()["fehler"],
            "Die Datei enthält 6000 Einträge – höchstens 5000 auf einmal.");
}

}  // namespace
