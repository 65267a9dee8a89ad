// Release description, version comparison, address rules and the user's messages.
#include <gtest/gtest.h>

#include "update/abruf.h"
#include "update/beschreibung.h"
#include "update/updater.h"

namespace {

using namespace kh_app::update;

TEST(UpdateVersion, DottedNumbers) {
  struct Fall {
    const char* angeboten;
    bool neuer_als_0_1_23;
  };
  const Fall faelle[] = {
      {"0.1.24", true},  {"0.2.0", true},   {"1", true},         {"0.1.23.1", true},
      {"0.1.100", true}, {"0.1.23", false}, {"0.1.23.0", false}, {"0.1.3", false},
      {"0.1", false},    {"0.0.99", false},
  };
  const auto laufend = *version_lesen("0.1.23");
  for (const Fall& f : faelle) {
    auto v = version_lesen(f.angeboten);
    ASSERT_TRUE(v) << f.angeboten;
    EXPECT_EQ(neuer(*v, laufend), f.neuer_als_0_1_23) << f.angeboten;
  }
  // Empty parts, a leading or trailing dot, letters, a suffix, a space or a sign make the text
  // unreadable.
  for (const char* kaputt : {"", "1.", ".1", "1..2", "v1.2", "1.2-beta", " 1.2", "-1.0", "1.+2"})
    EXPECT_FALSE(version_lesen(kaputt)) << kaputt;
}

TEST(UpdateBeschreibung, ReadsTheOfferForThisPlatform) {
  const std::string json =
      R"({"version": "0.2.0", "notes": "Neu: Vorlagen", "pub_date": "2026-12-01T10:00:00Z",
    "platforms": {"linux-x86_64": {"url": "https://x/M.tar.gz", "signature": "U0lH"},
                  "darwin-aarch64": {"url": "https://x/mac.tar.gz", "signature": "TUFD"}}})";
  // Success carries an optional offer that is filled only when the offered version is newer; url
  // and signature come from the entry under the given platform key.
  auto r = beschreibung_lesen(json, "0.1.23", "linux-x86_64");
  ASSERT_TRUE(r) << r.fehler();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.2.0");
  EXPECT_EQ((*r)->notizen, "Neu: Vorlagen");
  EXPECT_EQ((*r)->url, "https://x/M.tar.gz");
  EXPECT_EQ((*r)->signatur, "U0lH");

  // An offer equal to the running version is not an error but an empty offer.
  auto gleich = beschreibung_lesen(json, "0.2.0", "linux-x86_64");
  ASSERT_TRUE(gleich);
  EXPECT_FALSE(*gleich);
  // A platform missing from "platforms" is a failure naming that platform, unlike the empty offer
  // above.
  auto fremd = beschreibung_lesen(json, "0.1.23", "linux-riscv64");
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.fehler(), "Das Update gibt es nicht für diese Plattform (linux-riscv64).");
}

// Every malformed description fails with text containing "valid release JSON" and never
// "signature", even when only the signature member is missing. This keeps such failures apart from
// the signature messages of UpdateMeldung.
TEST(UpdateBeschreibung, UnreadableDescriptionsSayNoValidReleaseJson) {
  const char* faelle[] = {
      "",
      "<html>404</html>",
      "[]",
      R"({"notes": "x"})",
      R"({"version": 2})",
      R"({"version": "zwei"})",
      R"({"version": "0.2.0"})",
      R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://x"}}})",
      R"({"version": "0.2.0", "notes": 5, "platforms": {}})",
  };
  for (const char* json : faelle) {
    auto r = beschreibung_lesen(json, "0.1.23", "linux-x86_64");
    ASSERT_FALSE(r) << json;
    EXPECT_NE(r.fehler().find("valid release JSON"), std::string::npos)
        << json << ": " << r.fehler();
    EXPECT_EQ(r.fehler().find("signature"), std::string::npos) << json;
  }
}

TEST(UpdateBeschreibung, NotesAreOptional) {
  // The JSON body is prefixed either with nothing or with a null "notes" member; both must give
  // empty notizen.
  for (const char* notes : {"", R"("notes": null,)"}) {
    const std::string json =
        std::string("{") + notes +
        R"("version": "0.1.24", "platforms": {"p": {"url": "u", "signature": "s"}}})";
    auto r = beschreibung_lesen(json, "0.1.23", "p");
    ASSERT_TRUE(r && *r) << json;
    EXPECT_FALSE((*r)->notizen) << json;
  }
}

TEST(UpdateAbruf, OnlyHttpsOrLoopbackHttp) {
  struct Fall {
    const char* url;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {"https://merivo.app/downloads/merivo/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.1.2.3/latest.json", true},
      {"http://localhost:9/latest.json", true},
      {"http://[::1]:9/latest.json", true},
      {"http://merivo.app/latest.json", false},
      {"http://127.0.0.1.example.com/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
      {"keine adresse", false},
      {"", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(adresse_pruefen(f.url).ok(), f.erlaubt) << f.url;
}

// A signature mention wins even when the text also names 404 or a connection. Texts not
// recognised, here an upper-case SIGNATURE alone and a 500 status, come back unchanged.
TEST(UpdateMeldung, TranslatesTheUpdaterErrors) {
  struct Fall {
    const char* fehler;
    const char* meldung;
  };
  const Fall faelle[] = {
      {"the update signature does not match",
       "Das Update ist nicht von TESSARO signiert und wurde nicht installiert."},
      {"Signature 404 connect",
       "Das Update ist nicht von TESSARO signiert und wurde nicht installiert."},
      {"Der Update-Server antwortete mit Status 404.",
       "Auf dem Update-Server liegt noch keine Version."},
      {"Could not fetch a valid release JSON from the remote",
       "Auf dem Update-Server liegt noch keine Version."},
      {"error sending request: Couldn't connect to server",
       "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?"},
      {"dns failure", "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?"},
      {"SIGNATURE", "SIGNATURE"},
      {"Der Update-Server antwortete mit Status 500.",
       "Der Update-Server antwortete mit Status 500."},
  };
  for (const Fall& f : faelle) EXPECT_EQ(kh_app::verstaendlich(f.fehler), f.meldung) << f.fehler;
}

}  // namespace
