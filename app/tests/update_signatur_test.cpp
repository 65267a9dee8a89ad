// Signatures made by the minisign program, checked by the updater.
#include <gtest/gtest.h>

#include "update/signatur.h"
#include "update_hilfe.h"

namespace {

using kh_app::update::signatur_pruefen;
using kh_test::base64;

// Replaces the trusted comment line of a signature file, keeping its global signature.
std::string kommentar_aendern(std::string datei, const std::string& neu) {
  // Skips past the 18 characters of "\ntrusted comment: " to the comment text; the replace stops
  // at the next newline, so the global signature line after it stays as it was.
  const auto start = datei.find("\ntrusted comment: ") + 18;
  const auto ende = datei.find('\n', start);
  return datei.replace(start, ende - start, neu);
}

// The same signature file stands for the good case and is then bent one way per case: key, data,
// comment or encoding. Only the two untouched pairings may pass.
TEST(UpdateSignatur, AcceptsOnlyTheSignedBytesUnderTheRightKey) {
  kh_test::Schluesselpaar schluessel;
  kh_test::Schluesselpaar anderer;
  const std::string daten = "das Archiv\n";
  const std::string datei = schluessel.signaturdatei(daten, "Merivo 0.2.0");
  // The public key the checker takes is Base64 text of a fixed length, 152 characters.
  EXPECT_EQ(schluessel.oeffentlich().size(), 152u);

  struct Fall {
    const char* name;
    std::string schluessel;
    std::string signatur;
    std::string daten;
    bool gut;
  };
  // Both a pre-hashed and a plain ("true" argument) signature of the same bytes must verify. Each
  // later case differs from the first in one input.
  const Fall faelle[] = {
      {"signed, pre-hashed", schluessel.oeffentlich(), base64(datei), daten, true},
      {"signed, plain", schluessel.oeffentlich(),
       base64(schluessel.signaturdatei(daten, "alt", true)), daten, true},
      {"one byte changed", schluessel.oeffentlich(), base64(datei), "das Archiv!", false},
      {"empty data", schluessel.oeffentlich(), base64(datei), "", false},
      {"another key", anderer.oeffentlich(), base64(datei), daten, false},
      {"signed by another key", schluessel.oeffentlich(), anderer.signatur(daten), daten, false},
      {"trusted comment changed", schluessel.oeffentlich(),
       base64(kommentar_aendern(datei, "Merivo 9.9.9")), daten, false},
      {"signature not Base64", schluessel.oeffentlich(), "%%%", daten, false},
      {"signature file cut short", schluessel.oeffentlich(), base64(datei.substr(0, 60)), daten,
       false},
      {"key not Base64", "kein Schlüssel", base64(datei), daten, false},
      {"key is the signature", base64(datei), base64(datei), daten, false},
  };
  for (const Fall& f : faelle) {
    auto r = signatur_pruefen(f.schluessel, f.signatur, f.daten);
    EXPECT_EQ(r.ok(), f.gut) << f.name;
    if (!r.ok()) {
      // Every refusal, whatever its cause, must name "signature" in its message, so a caller can
      // report it as a signature failure.
      EXPECT_NE(r.fehler().find("signature"), std::string::npos) << f.name << ": " << r.fehler();
    }
  }
}

}  // namespace
