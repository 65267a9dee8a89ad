// Status document, counters and the per-device settings.
#include <gtest/gtest.h>

#include <algorithm>

#include "http_hilfe.h"
#include "db/schema.h"
#include "http/status_routen.h"
#include "sync/meta.h"
#include "store/zeit.h"

namespace kh_test {
namespace {

class HttpStatus : public HttpTest {
 protected:
  // Opens a fresh connection to the same file, so it reads what the server committed; a failed
  // step or a missing row gives "(keine Zeile)".
  std::string gespeichert(const std::string& schluessel) {
    auto v = neue_datenbank(db_pfad);
    auto a = v.anweisung("SELECT wert FROM sync_meta WHERE schluessel = ?1");
    a->binden(1, schluessel);
    auto s = a->schritt();
    // The outer check catches a failed step, and wert() tells whether a row came back.
    if (!s || !s.wert()) return "(keine Zeile)";
    return a->spalte<std::string>(0).wert();
  }
  void speichern(const std::string& schluessel, const std::string& wert) {
    auto v = neue_datenbank(db_pfad);
    // INSERT OR REPLACE overwrites a row with the same key, so tests can plant values straight
    // into the table the way another program would.
    ASSERT_TRUE(v.anweisung("INSERT OR REPLACE INTO sync_meta(schluessel, wert) VALUES(?1, ?2)")
                    ->binden_alle(schluessel, wert)
                    .ausfuehren()
                    .ok());
  }
};

TEST_F(HttpStatus, StatusDocument) {
  auto a = get("/api/status");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.kopf("content-type"), "application/json");
  auto heute = kh_server::heute().text();
  // nlohmann::json keeps object keys sorted, so dump() of this object gives the exact body
  // expected, byte for byte.
  nlohmann::json erwartet = {{"app", "kelmarheft"}, {"datenbank", db_pfad.string()},
                             {"heute", heute},      {"schema", kh_server::db::SCHEMA_VERSION},
                             {"version", kh_server::SERVER_VERSION}};
  EXPECT_EQ(a.koerper, erwartet.dump());
}

TEST(HttpStatusDokument, NoDatabasePathIsNull) {
  kh_server::Zustand z;
  // A default Zustand has no database path; the key is still present, as null, and "app" stays the
  // first key.
  EXPECT_TRUE(kh_server::status_dokument(z)["datenbank"].is_null());
  EXPECT_EQ(kh_server::status_dokument(z).begin().key(), "app");
}

TEST_F(HttpStatus, CountersOfANewDatabase) {
  auto a = get("/api/zaehler");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.json()["ueberfaellig"], 0);
  EXPECT_EQ(a.json().begin().key(), "ueberfaellig");
}

TEST_F(HttpStatus, DeviceSettingsRoundTrip) {
  EXPECT_EQ(get("/api/geraet").koerper, "{}");

  // The body repeats "k", and both the answer and the store keep the last value, 2; nested objects
  // come back with their keys sorted.
  auto a = senden(http::verb::put, "/api/geraet", R"({"kh-thema": "dunkel", "b": {"z": 1, "a": 2}, "k": 1, "k": 2})");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.koerper, R"({"b":{"a":2,"z":1},"k":2,"kh-thema":"dunkel"})");
  // Each setting is stored under "ui:" plus its name, as JSON text, so a string keeps its quotes.
  EXPECT_EQ(gespeichert("ui:kh-thema"), "\"dunkel\"");
  EXPECT_EQ(gespeichert("ui:b"), R"({"a":2,"z":1})");
  EXPECT_EQ(gespeichert("ui:k"), "2");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"b":{"a":2,"z":1},"k":2,"kh-thema":"dunkel"})");

  // null deletes, also when there is nothing to delete; other keys stay.
  auto b = senden(http::verb::put, "/api/geraet", R"({"kh-thema": null, "fehlt": null})");
  EXPECT_EQ(b.status, 200u);
  // The answer lists each removed key with null, in key order, while a GET afterwards leaves those
  // keys out.
  EXPECT_EQ(b.koerper, R"({"fehlt":null,"kh-thema":null})");
  EXPECT_EQ(gespeichert("ui:kh-thema"), "(keine Zeile)");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"b":{"a":2,"z":1},"k":2})");
}

// A setting is its name after "ui:" in any case, as the settings are read: a row another
// program wrote under "UI:" is that setting, and a write or removal takes it along. Names that
// differ in case are settings of their own; neither shadows the other.
TEST_F(HttpStatus, KeysThatDifferOnlyInCaseNeverShadowEachOther) {
  struct Fall {
    const char* was;
    std::vector<std::pair<std::string, std::string>> zeilen;  // written outside, in this order
    std::string put;
    std::string get;
    std::vector<std::string> bleiben;  // the setting rows afterwards, in key order
  };
  // Rows are planted under mixed-case prefixes in both write orders; a PUT of a name leaves at
  // most one row for it, under the lower-case "ui:" prefix, while "Farbe" and "farbe" differ in
  // the name itself and stay separate rows.
  const Fall faelle[] = {
      {"UI: beside ui:, a new value", {{"ui:farbe", "\"rot\""}, {"UI:farbe", "\"blau\""}},
       R"({"farbe":"gruen"})", R"({"farbe":"gruen"})", {"ui:farbe"}},
      {"UI: beside ui:, removed", {{"ui:farbe", "\"rot\""}, {"UI:farbe", "\"blau\""}},
       R"({"farbe":null})", "{}", {}},
      {"UI: written after ui:, a new value", {{"UI:farbe", "\"blau\""}, {"ui:farbe", "\"rot\""}},
       R"({"farbe":"gruen"})", R"({"farbe":"gruen"})", {"ui:farbe"}},
      {"Ui: alone, a new value", {{"Ui:farbe", "\"blau\""}}, R"({"farbe":"gruen"})",
       R"({"farbe":"gruen"})", {"ui:farbe"}},
      {"uI: alone, removed", {{"uI:farbe", "\"blau\""}}, R"({"farbe":null})", "{}", {}},
      {"a name in another case stays its own", {{"ui:Farbe", "\"blau\""}, {"UI:farbe", "\"rot\""}},
       R"({"farbe":"gruen"})", R"({"Farbe":"blau","farbe":"gruen"})", {"ui:Farbe", "ui:farbe"}},
      {"removing one name leaves the other", {{"ui:Farbe", "\"blau\""}, {"ui:farbe", "\"rot\""}},
       R"({"Farbe":null})", R"({"farbe":"rot"})", {"ui:farbe"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    {
      auto v = neue_datenbank(db_pfad);
      // SQLite's LIKE ignores ASCII case by default, so this also clears rows under "UI:", "Ui:"
      // and "uI:" before each case.
      ASSERT_TRUE(v.ausfuehren("DELETE FROM sync_meta WHERE schluessel LIKE 'ui:%'").ok());
    }
    for (const auto& [schluessel, wert] : f.zeilen) speichern(schluessel, wert);
    auto a = senden(http::verb::put, "/api/geraet", f.put);
    EXPECT_EQ(a.status, 200u) << a.koerper;
    EXPECT_EQ(get("/api/geraet").koerper, f.get);
    auto v = neue_datenbank(db_pfad);
    auto zeilen = v.anweisung(
        "SELECT schluessel FROM sync_meta WHERE schluessel LIKE 'ui:%' ORDER BY schluessel");
    std::vector<std::string> bleiben;
    while (zeilen->schritt().wert()) bleiben.push_back(zeilen->spalte<std::string>(0).wert());
    EXPECT_EQ(bleiben, f.bleiben);
  }
}

TEST_F(HttpStatus, StoredTextThatIsNotJsonIsAString) {
  // "dunkel" without quotes is not valid JSON, so it is served as the string "dunkel"; the row
  // "anderes" lacks the "ui:" prefix and is not a setting.
  speichern("ui:kh-zu", "dunkel");
  speichern("anderes", "x");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"kh-zu":"dunkel"})");
}

TEST_F(HttpStatus, DeviceSettingsBodyMustBeAnObject) {
  struct Fall {
    const char* koerper;
    unsigned status;
  };
  // Valid JSON that is not an object gets 422, unparsable JSON gets 400, and an empty object is
  // accepted.
  const Fall faelle[] = {{"[]", 422}, {"\"x\"", 422}, {"null", 422}, {"3", 422}, {"{", 400}, {"{}", 200}};
  for (const Fall& f : faelle) {
    auto a = senden(http::verb::put, "/api/geraet", f.koerper);
    EXPECT_EQ(a.status, f.status) << f.koerper << " -> " << a.koerper;
  }
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", "{}").koerper, "{}");
  // A valid body with content type text/plain is refused with 415, and the GET after it shows that
  // none of these calls stored anything.
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", "{}", {{"content-type", "text/plain"}}).status, 415u);
  EXPECT_EQ(get("/api/geraet").koerper, "{}");
}

// The limits of the device settings: what is refused, with which text, and that a refused PUT
// writes nothing (one transaction).
TEST_F(HttpStatus, DeviceSettingsAreBounded) {
  namespace sync = kh_server::sync;
  // Builds an object with n keys made from the prefix and the index, all with the same value; for
  // example viele(2, "a", "1") gives {"a0":1,"a1":1}.
  auto viele = [](std::size_t n, const std::string& praefix, const std::string& wert) {
    std::string t = "{";
    for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + ("\"" + praefix + std::to_string(i) + "\":" + wert);
    return t + "}";
  };
  // This is a string of about 300 KiB: three of them fit under the 1 MiB total together with the
  // other settings, and a fourth does not.
  const std::string gross = "\"" + std::string(300 * 1024, 'x') + "\"";
  struct Fall {
    const char* name;
    std::string koerper;
    unsigned status;
    std::string fehler;  // "" when accepted
  };
  // The cases run in order against one database and build on each other: after the first case a0
  // to a255 fill the 256 places, so a new key is refused until a1 is deleted; "Platz schaffen"
  // then frees a0 to a199 to make room for the large values.
  const Fall faelle[] = {
      {"256 auf einmal", viele(sync::EINSTELLUNGEN_HOECHSTENS, "a", "1"), 200, ""},
      {"257 auf einmal", viele(sync::EINSTELLUNGEN_HOECHSTENS + 1, "b", "1"), 400,
       "Zu viele Geräte-Einstellungen auf einmal: höchstens 256."},
      {"ein neuer zu viel", R"({"neu": 1})", 400, "Zu viele Geräte-Einstellungen: höchstens 256 sind möglich."},
      {"vorhandene ändern und löschen", R"({"a0": "zwei", "a1": null})", 200, ""},
      {"wieder einer frei", R"({"neu": 1})", 200, ""},
      {"Körper über 1 MiB", "{\"x\":[" + std::string(1024 * 1024, '0') + "]}", 400,
       "Die Geräte-Einstellungen sind zu groß: höchstens 1 MiB auf einmal."},
      {"Platz schaffen", viele(200, "a", "null"), 200, ""},
      {"300 KiB", R"({"g1": )" + gross + "}", 200, ""},
      {"600 KiB", R"({"g2": )" + gross + "}", 200, ""},
      {"900 KiB", R"({"g3": )" + gross + "}", 200, ""},
      {"über 1 MiB zusammen", R"({"g4": )" + gross + R"(, "kh-thema": "hell"})", 400,
       "Die Geräte-Einstellungen sind zu groß: zusammen höchstens 1 MiB."},
      {"kleiner machen", R"({"g1": 1, "g4": )" + gross + "}", 200, ""},
  };
  for (const Fall& f : faelle) {
    auto a = senden(http::verb::put, "/api/geraet", f.koerper);
    EXPECT_EQ(a.status, f.status) << f.name << ": " << a.koerper.substr(0, 200);
    if (!f.fehler.empty()) {
      EXPECT_EQ(a.json()["fehler"], f.fehler) << f.name;
    }
  }
  const auto g = get("/api/geraet").json();
  // Trace: 256 a-keys minus a1 plus "neu" makes 256; deleting a0 to a199 leaves a200 to a255 (56)
  // and "neu"; g1 to g3 are added, the refused PUT stores nothing, and the last PUT adds g4.
  EXPECT_EQ(g.size(), 56u + 1 + 4);  // a200..a255, "neu", g1 to g4
  EXPECT_EQ(g["g1"], 1);
  // kh-thema was sent in the refused PUT together with g4; its absence shows that the whole PUT
  // was rolled back.
  EXPECT_FALSE(g.contains("kh-thema"));
  EXPECT_FALSE(g.contains("b0"));
}

// Settings stored before the limits (written straight into the table) are served whole, in
// order, and can still be changed and removed; they may not grow.
TEST_F(HttpStatus, OversizedSettingsFromBeforeStayUsable) {
  // 2000 rows is far above the 256 limit, and the keys are inserted in reverse (k2000 first), so
  // the sorted output checked below cannot come from insertion order.
  constexpr int N = 2000;
  {
    auto v = neue_datenbank(db_pfad);
    ASSERT_TRUE(v.ausfuehren("BEGIN").ok());
    for (int i = 0; i < N; ++i)
      ASSERT_TRUE(v.ausfuehren_mit("INSERT INTO sync_meta(schluessel, wert) VALUES(?1, ?2)",
                                   "ui:k" + std::to_string(N - i), std::to_string(i))
                      .ok());
    // A second row for k1 under "UI:" with non-JSON text; the count of 2000 below shows that it is
    // read as the same setting k1, not as an extra one.
    ASSERT_TRUE(v.ausfuehren_mit("INSERT INTO sync_meta(schluessel, wert) VALUES('UI:k1', 'gross')").ok());
    ASSERT_TRUE(v.ausfuehren("COMMIT").ok());
  }
  auto a = get("/api/geraet");
  ASSERT_EQ(a.status, 200u);
  const auto g = a.json();
  ASSERT_EQ(g.size(), static_cast<std::size_t>(N));
  // As strings, "k1" sorts before "k10" and "k2", so it comes first.
  EXPECT_EQ(g.begin().key(), "k1");
  EXPECT_TRUE(std::is_sorted(g.items().begin(), g.items().end(),
                             [](const auto& x, const auto& y) { return x.key() < y.key(); }));
  // Changing an existing key and deleting one are still allowed above the limit, while a new key
  // is refused; the count then drops by one for k3.
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", R"({"k2": "neu", "k3": null})").status, 200u);
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", R"({"kh-thema": "hell"})").status, 400u);
  const auto danach = get("/api/geraet").json();
  EXPECT_EQ(danach.size(), static_cast<std::size_t>(N - 1));
  EXPECT_EQ(danach["k2"], "neu");
}

// A setting another program stored as no text is served as absent instead of failing every read
// of the settings, and a PUT replaces it.
TEST_F(HttpStatus, SettingStoredAsNoTextIsAbsent) {
  {
    // That program's table: no NOT NULL and no declared type, so its values keep their storage
    // class (only constraints and affinity change; the file's content stays valid).
    auto v = neue_datenbank(db_pfad);
    ASSERT_TRUE(v.ausfuehren("PRAGMA writable_schema = ON").ok());
    // The UPDATE rewrites the stored CREATE TABLE text; the inserts below use a new connection,
    // which reads the rewritten schema.
    ASSERT_TRUE(v.ausfuehren("UPDATE sqlite_schema SET sql = 'CREATE TABLE sync_meta (schluessel "
                             "TEXT PRIMARY KEY, wert)' WHERE type = 'table' AND name = 'sync_meta'")
                    .ok());
    ASSERT_TRUE(v.ausfuehren("PRAGMA writable_schema = OFF").ok());
  }
  {
    auto v = neue_datenbank(db_pfad);
    // Only 'ui:text' holds text that is JSON; the blobs (even one holding JSON text), NULL, the
    // integer, the real value and the row whose key is a blob must all be left out.
    auto r = v.ausfuehren(
        "INSERT INTO sync_meta(schluessel, wert) VALUES ('ui:blob', x'00ff'), "
        "('ui:json-blob', CAST('\"hell\"' AS BLOB)), ('ui:null', NULL), ('ui:zahl', 5), "
        "('ui:kommazahl', 1.5), ('ui:text', '\"ja\"'), (x'75693a6e616d65', 'blob als name')");
    ASSERT_TRUE(r.ok()) << r.fehler().kette();
  }
  // The second read must return the same answer as the first, so the first read neither fails on
  // these rows nor changes them.
  for (int mal = 0; mal < 2; ++mal) {
    const auto a = get("/api/geraet");
    ASSERT_EQ(a.status, 200u) << a.koerper;
    EXPECT_EQ(a.koerper, R"({"text":"ja"})");
  }
  // The PUT replaces the blob and integer rows with JSON text and deletes the NULL row, after
  // which those settings read back normally.
  const auto b = senden(http::verb::put, "/api/geraet", R"({"blob": "neu", "zahl": 7, "null": null})");
  ASSERT_EQ(b.status, 200u) << b.koerper;
  EXPECT_EQ(get("/api/geraet").koerper, R"({"blob":"neu","text":"ja","zahl":7})");
  EXPECT_EQ(gespeichert("ui:null"), "(keine Zeile)");
}

}  // namespace
}  // namespace kh_test
