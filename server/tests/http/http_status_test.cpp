// Status document, counters and the per-device settings.
#include <gtest/gtest.h>

#include "http_hilfe.h"
#include "http/status_routen.h"
#include "store/zeit.h"

namespace kh_test {
namespace {

class HttpStatus : public HttpTest {
 protected:
  std::string gespeichert(const std::string& schluessel) {
    auto v = neue_datenbank(db_pfad);
    auto a = v.anweisung("SELECT wert FROM sync_meta WHERE schluessel = ?1");
    a->binden(1, schluessel);
    auto s = a->schritt();
    if (!s || !s.wert()) return "(keine Zeile)";
    return a->spalte<std::string>(0).wert();
  }
  void speichern(const std::string& schluessel, const std::string& wert) {
    auto v = neue_datenbank(db_pfad);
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
  nlohmann::json erwartet = {{"app", "kelmarheft"}, {"datenbank", db_pfad.string()},
                             {"heute", heute},      {"schema", 8},
                             {"version", kh_server::SERVER_VERSION}};
  EXPECT_EQ(a.koerper, erwartet.dump());
}

TEST(HttpStatusDokument, NoDatabasePathIsNull) {
  kh_server::Zustand z;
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

  auto a = senden(http::verb::put, "/api/geraet", R"({"kh-thema": "dunkel", "b": {"z": 1, "a": 2}, "k": 1, "k": 2})");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.koerper, R"({"b":{"a":2,"z":1},"k":2,"kh-thema":"dunkel"})");
  EXPECT_EQ(gespeichert("ui:kh-thema"), "\"dunkel\"");
  EXPECT_EQ(gespeichert("ui:b"), R"({"a":2,"z":1})");
  EXPECT_EQ(gespeichert("ui:k"), "2");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"b":{"a":2,"z":1},"k":2,"kh-thema":"dunkel"})");

  // null deletes, also when there is nothing to delete; other keys stay.
  auto b = senden(http::verb::put, "/api/geraet", R"({"kh-thema": null, "fehlt": null})");
  EXPECT_EQ(b.status, 200u);
  EXPECT_EQ(b.koerper, R"({"fehlt":null,"kh-thema":null})");
  EXPECT_EQ(gespeichert("ui:kh-thema"), "(keine Zeile)");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"b":{"a":2,"z":1},"k":2})");
}

TEST_F(HttpStatus, StoredTextThatIsNotJsonIsAString) {
  speichern("ui:kh-zu", "dunkel");
  speichern("anderes", "x");
  EXPECT_EQ(get("/api/geraet").koerper, R"({"kh-zu":"dunkel"})");
}

TEST_F(HttpStatus, DeviceSettingsBodyMustBeAnObject) {
  struct Fall {
    const char* koerper;
    unsigned status;
  };
  const Fall faelle[] = {{"[]", 422}, {"\"x\"", 422}, {"null", 422}, {"3", 422}, {"{", 400}, {"{}", 200}};
  for (const Fall& f : faelle) {
    auto a = senden(http::verb::put, "/api/geraet", f.koerper);
    EXPECT_EQ(a.status, f.status) << f.koerper << " -> " << a.koerper;
  }
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", "{}").koerper, "{}");
  EXPECT_EQ(senden(http::verb::put, "/api/geraet", "{}", {{"content-type", "text/plain"}}).status, 415u);
  EXPECT_EQ(get("/api/geraet").koerper, "{}");
}

}  // namespace
}  // namespace kh_test
