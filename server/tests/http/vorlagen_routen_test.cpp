// The template routes end to end over HTTP. Dates lie far ahead, so the server's real today
// never reaches them.
#include <gtest/gtest.h>

#include <string>

#include "http_hilfe.h"
#include "vorlagen_mitgeliefert.h"

namespace kh_test {
namespace {

// Each test gets a fresh database and server from HttpTest, so every TEST_F starts with only the
// shipped templates. The helpers add the verbs that HttpTest leaves to senden.
class HttpVorlagen : public HttpTest {
 protected:
  HttpAntwort post(const std::string& ziel, std::optional<std::string> koerper = std::nullopt,
                   const Kopfzeilen& k = {}) {
    return senden(http::verb::post, ziel, std::move(koerper), k);
  }
  HttpAntwort put(const std::string& ziel, const std::string& koerper) {
    return senden(http::verb::put, ziel, koerper);
  }
  HttpAntwort del(const std::string& ziel) { return senden(http::verb::delete_, ziel); }
  // The helper posts an entry and returns its id. A refused post is recorded as a test failure but
  // does not stop the test, and 0 is returned instead.
  int64_t eintrag(const std::string& koerper) {
    auto a = post("/api/eintraege", koerper);
    EXPECT_EQ(a.status, 200u) << a.koerper;
    return a.status == 200 ? a.json()["id"].get<int64_t>() : 0;
  }
  // The text is pasted in unescaped, so the helper only builds a matching body for messages
  // without quotes or backslashes.
  static std::string fehler(const std::string& text) { return "{\"fehler\":\"" + text + "\"}"; }
};

TEST_F(HttpVorlagen, ListeZeigtDieMitgeliefertenVorlagen) {
  auto a = get("/api/vorlagen");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.kopf("content-type"), "application/json");
  // The list is compared byte for byte with mitgelieferte_json(), so any change in order or
  // formatting shows up here.
  EXPECT_EQ(a.koerper, mitgelieferte_json());
}

TEST_F(HttpVorlagen, AnlegenAendernLoeschen) {
  // This body traces the create rules. Name and description are trimmed, so "  Keller " becomes
  // "Keller". The point titled " " is dropped. "abstand": null and a negative anzahl (-1 wochen)
  // are kept as given.
  auto neu = post("/api/vorlagen",
                  R"({"name":"  Keller ","beschreibung":" Termin = Räumung ","prioritaet":"hoch",
                      "punkte":[{"titel":"Sperrmüll","abstand":{"anzahl":-1,"einheit":"wochen"}},
                                {"titel":" "},{"titel":"Fegen","abstand":null}]})");
  ASSERT_EQ(neu.status, 200u) << neu.koerper;
  // The id is taken from the answer, so the expected body does not depend on which id the database
  // hands out.
  const std::string id = std::to_string(neu.json()["id"].get<int64_t>());
  EXPECT_EQ(neu.koerper,
            "{\"id\":" + id +
                ",\"name\":\"Keller\",\"beschreibung\":\"Termin = Räumung\",\"mitgeliefert\":false,"
                "\"kategorie_id\":null,\"prioritaet\":\"hoch\",\"punkte\":["
                "{\"titel\":\"Sperrmüll\",\"abstand\":{\"anzahl\":-1,\"einheit\":\"wochen\"}},"
                "{\"titel\":\"Fegen\",\"abstand\":null}]}");

  auto geaendert = put("/api/vorlagen/" + id, R"(["Keller neu"])");
  ASSERT_EQ(geaendert.status, 422u) << geaendert.koerper;  // the array form needs all five values
  // The object form replaces the whole template rather than merging into it. Fields left out come
  // back as defaults: beschreibung "", prioritaet "normal" and punkte [].
  geaendert = put("/api/vorlagen/" + id, R"({"name":"KELLER","kategorie_id":1})");
  ASSERT_EQ(geaendert.status, 200u) << geaendert.koerper;
  EXPECT_EQ(geaendert.koerper, "{\"id\":" + id +
                                   ",\"name\":\"KELLER\",\"beschreibung\":\"\",\"mitgeliefert\":false,"
                                   "\"kategorie_id\":1,\"prioritaet\":\"normal\",\"punkte\":[]}");

  auto weg = del("/api/vorlagen/" + id);
  EXPECT_EQ(weg.status, 200u);
  EXPECT_EQ(weg.koerper, R"({"ok":true})");
  // Deleting an id that is already gone answers 404 with the usual message, not a second ok.
  auto nochmal = del("/api/vorlagen/" + id);
  EXPECT_EQ(nochmal.status, 404u);
  EXPECT_EQ(nochmal.koerper, fehler("Vorlage nicht gefunden."));
  // After the delete, the list must again hold exactly the shipped templates.
  EXPECT_EQ(get("/api/vorlagen").koerper, mitgelieferte_json());
}

TEST_F(HttpVorlagen, AbweisungenBeimAnlegenUndAendern) {
  struct Fall {
    const char* name;
    http::verb methode;
    std::string ziel;
    std::optional<std::string> koerper;
    unsigned status;
    std::string antwort;  // exact body, or "" to check only the status
  };
  // A few cases show the rules. " urlaubsREISE " is trimmed and then clashes with a shipped name
  // regardless of case, while the message keeps the caller's spelling. Duplicate keys give 422.
  // Unparsable JSON gives 400. An unknown kategorie_id gives 500. On PUT, an unknown id wins over
  // an empty name, so the id is looked up first.
  const std::vector<Fall> faelle = {
      {"leerer Name", http::verb::post, "/api/vorlagen", R"({"name":"   "})", 400,
       fehler("Bitte einen Namen für die Vorlage eingeben.")},
      {"Name vergeben", http::verb::post, "/api/vorlagen", R"({"name":" urlaubsREISE "})", 400,
       fehler("Eine Vorlage „urlaubsREISE“ gibt es schon.")},
      {"Name fehlt", http::verb::post, "/api/vorlagen", R"({"punkte":[]})", 422, ""},
      {"Schluessel doppelt", http::verb::post, "/api/vorlagen", R"({"name":"A","name":"B"})", 422, ""},
      {"unbekannte Einheit", http::verb::post, "/api/vorlagen",
       R"({"name":"A","punkte":[{"titel":"x","abstand":{"anzahl":1,"einheit":"jahre"}}]})", 422, ""},
      {"kein JSON", http::verb::post, "/api/vorlagen", "{", 400, ""},
      {"unbekannte Kategorie", http::verb::post, "/api/vorlagen", R"({"name":"A","kategorie_id":999})",
       500, ""},
      {"aendern: unbekannte id", http::verb::put, "/api/vorlagen/999", R"({"name":"A"})", 404,
       fehler("Vorlage nicht gefunden.")},
      {"aendern: unbekannte id vor leerem Namen", http::verb::put, "/api/vorlagen/999",
       R"({"name":""})", 404, fehler("Vorlage nicht gefunden.")},
      {"aendern: leerer Name", http::verb::put, "/api/vorlagen/1", R"({"name":""})", 400,
       fehler("Bitte einen Namen für die Vorlage eingeben.")},
      {"aendern: Name einer anderen", http::verb::put, "/api/vorlagen/1", R"({"name":"Umzug"})", 400,
       fehler("Eine Vorlage „Umzug“ gibt es schon.")},
      {"aendern: id keine Zahl", http::verb::put, "/api/vorlagen/abc", R"({"name":"A"})", 400, ""},
      {"loeschen: unbekannte id", http::verb::delete_, "/api/vorlagen/999", std::nullopt, 404,
       fehler("Vorlage nicht gefunden.")},
      {"falsche Methode", http::verb::patch, "/api/vorlagen/1", R"({"name":"A"})", 405, ""},
  };
  // All cases run against the same server. None may create anything, which the list check after
  // the loop confirms.
  for (const Fall& f : faelle) {
    auto a = senden(f.methode, f.ziel, f.koerper);
    EXPECT_EQ(a.status, f.status) << f.name << ": " << a.koerper;
    if (!f.antwort.empty()) {
      EXPECT_EQ(a.koerper, f.antwort) << f.name;
    }
  }
  // An explicit text/plain header overrides the default application/json and is refused with 415.
  auto typ = post("/api/vorlagen", R"({"name":"A"})", {{"content-type", "text/plain"}});
  EXPECT_EQ(typ.status, 415u);
  EXPECT_EQ(get("/api/vorlagen").koerper, mitgelieferte_json());
}

TEST_F(HttpVorlagen, VorlageAnwenden) {
  const int64_t id = eintrag(R"({"titel":"Umzug Graz"})");
  const std::string pfad = "/api/eintraege/" + std::to_string(id) + "/vorlage";

  // Offsets without a due date: refused, nothing made.
  auto ohne = post(pfad, R"({"vorlage_id":2})");
  EXPECT_EQ(ohne.status, 400u);
  EXPECT_EQ(ohne.koerper, fehler("Bitte zuerst den Termin von „Umzug Graz“ setzen – die Unterpunkte "
                                 "richten sich danach."));

  // A termin in the request becomes the entry's due date, marked as stichtag. Template 2 then adds
  // 11 open sub-items.
  auto a = post(pfad, R"({"vorlage_id":2,"termin":"2099-06-15"})");
  ASSERT_EQ(a.status, 200u) << a.koerper;
  EXPECT_EQ(a.json()["id"], id);
  EXPECT_EQ(a.json()["faellig"], "2099-06-15");
  EXPECT_EQ(a.json()["stichtag"], true);
  EXPECT_EQ(a.json()["unterpunkte_offen"], 11);
  EXPECT_EQ(a.json()["gruppe"], "ohne_termin");

  auto detail = get("/api/eintraege/" + std::to_string(id));
  ASSERT_EQ(detail.status, 200u);
  bool gefunden = false;
  const auto dj = detail.json();
  // Worked example: the item "Mietvertrag kündigen" carries abstand -3 monate. Counted from
  // 2099-06-15, that gives a due date of 2099-03-15, and its quelle names the template.
  for (const auto& u : dj["unterpunkte"]) {
    if (u["titel"] != "Mietvertrag kündigen") continue;
    gefunden = true;
    EXPECT_EQ(u["faellig"], "2099-03-15");
    EXPECT_EQ(u["abstand"].dump(), R"({"anzahl":-3,"einheit":"monate"})");
    EXPECT_EQ(u["quelle"], "Vorlage Umzug");
  }
  EXPECT_TRUE(gefunden);

  // A missing vorlage_id and a date in the form "15.06.2099" are both shape errors (422), not 400.
  EXPECT_EQ(post(pfad, R"({"termin":"2099-06-15"})").status, 422u);
  EXPECT_EQ(post(pfad, R"({"vorlage_id":2,"termin":"15.06.2099"})").status, 422u);
  auto fehlt = post(pfad, R"({"vorlage_id":999})");
  EXPECT_EQ(fehlt.status, 404u);
  EXPECT_EQ(fehlt.koerper, fehler("Vorlage nicht gefunden."));
  auto kein_eintrag = post("/api/eintraege/999/vorlage", R"({"vorlage_id":2})");
  EXPECT_EQ(kein_eintrag.status, 404u);
  EXPECT_EQ(kein_eintrag.koerper, fehler("Eintrag nicht gefunden."));

  // The array form [3, null] is well formed, but once the entry is done the open-state check
  // refuses it with 400.
  ASSERT_EQ(post("/api/eintraege/" + std::to_string(id) + "/erledigen").status, 200u);
  auto erledigt = post(pfad, R"([3, null])");
  EXPECT_EQ(erledigt.status, 400u);
  EXPECT_EQ(erledigt.koerper, fehler("Eine Vorlage lässt sich nur auf einen offenen Eintrag anwenden."));
}

TEST_F(HttpVorlagen, VorlageVerwenden) {
  // Template 1 used without a termin is refused before anything is created.
  auto ohne = post("/api/vorlagen/1/verwenden", "{}");
  EXPECT_EQ(ohne.status, 400u);
  EXPECT_EQ(ohne.koerper, fehler("Bitte den Stichtag wählen – die Unterpunkte richten sich danach."));

  // A null titel falls back to the template's name. The new entry is top level (eltern_id null),
  // and its quelle is "Vorlage " plus the name.
  auto a = post("/api/vorlagen/4/verwenden", R"({"titel":null,"termin":"2099-09-10"})");
  ASSERT_EQ(a.status, 200u) << a.koerper;
  EXPECT_EQ(a.json()["titel"], "Geburtstagsfeier");
  EXPECT_EQ(a.json()["faellig"], "2099-09-10");
  EXPECT_EQ(a.json()["quelle"], "Vorlage Geburtstagsfeier");
  EXPECT_EQ(a.json()["eltern_id"], nullptr);
  EXPECT_EQ(a.json()["unterpunkte_offen"], 6);

  auto b = post("/api/vorlagen/4/verwenden", R"({"titel":"  Max 40 ","termin":"2099-09-10"})");
  ASSERT_EQ(b.status, 200u) << b.koerper;
  EXPECT_EQ(b.json()["titel"], "Max 40");

  EXPECT_EQ(post("/api/vorlagen/999/verwenden", R"({"termin":"2099-09-10"})").koerper,
            fehler("Vorlage nicht gefunden."));
  // A titel of the wrong type gives 422 even though termin is also missing, so the body shape is
  // checked before the due-date rule.
  EXPECT_EQ(post("/api/vorlagen/4/verwenden", R"({"titel":5})").status, 422u);
  // With no body, no content-type is sent, and the route answers 415.
  EXPECT_EQ(post("/api/vorlagen/4/verwenden").status, 415u);
}

TEST_F(HttpVorlagen, AlsVorlageSpeichern) {
  // The parent is due on 2099-06-15. "Kisten" (2099-06-01) lies 14 days before it, which is stored
  // as -2 wochen. "Schlüssel" (2099-06-18) lies 3 days after, stored as 3 tage.
  const int64_t id = eintrag(R"({"titel":"Umzug","faellig":"2099-06-15","kategorie_id":2})");
  eintrag(R"({"titel":"Kisten","eltern_id":)" + std::to_string(id) + R"(,"faellig":"2099-06-01"})");
  eintrag(R"({"titel":"Schlüssel","eltern_id":)" + std::to_string(id) + R"(,"faellig":"2099-06-18"})");
  auto a = post("/api/eintraege/" + std::to_string(id) + "/als-vorlage");
  ASSERT_EQ(a.status, 200u) << a.koerper;
  // The comparison starts at ",\"name\"" to skip the id. "Umzug" is already taken by a shipped
  // template, so the name becomes "Umzug 2", and kategorie_id 2 is copied from the entry.
  EXPECT_EQ(a.koerper.substr(a.koerper.find(",\"name\"")),
            ",\"name\":\"Umzug 2\",\"beschreibung\":\"\",\"mitgeliefert\":false,\"kategorie_id\":2,"
            "\"prioritaet\":\"normal\",\"punkte\":["
            "{\"titel\":\"Kisten\",\"abstand\":{\"anzahl\":-2,\"einheit\":\"wochen\"}},"
            "{\"titel\":\"Schlüssel\",\"abstand\":{\"anzahl\":3,\"einheit\":\"tage\"}}]}");

  const int64_t leer = eintrag(R"({"titel":"Leer"})");
  auto keine = post("/api/eintraege/" + std::to_string(leer) + "/als-vorlage");
  EXPECT_EQ(keine.status, 400u);
  EXPECT_EQ(keine.koerper,
            fehler("Dieser Eintrag hat keine Unterpunkte, die sich als Vorlage speichern ließen."));
  EXPECT_EQ(post("/api/eintraege/999/als-vorlage").koerper, fehler("Eintrag nicht gefunden."));
}

}  // namespace
}  // namespace kh_test
