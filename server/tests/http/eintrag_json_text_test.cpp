// The entry's JSON text written directly must be byte for byte the dump of its JSON tree, alone
// and as a list through the HTTP layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "http/http.h"
#include "store/eintrag.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_test::datum;

// Dumps compact (indent -1) without escaping non-ASCII and replaces invalid UTF-8 instead of
// throwing; this is the reference the direct writer must match byte for byte.
std::string baum_text(const Wert& w) { return w.dump(-1, ' ', false, Wert::error_handler_t::replace); }

// json_text_anhaengen appends to the string it is given; starting from empty yields the entry's
// text alone.
std::string direkt(const Eintrag& e) {
  std::string t;
  json_text_anhaengen(e, t);
  return t;
}

// Values at the edges, the largest and smallest int64 ids, a negative parent id, the largest
// uint32 for tage_ueberfaellig, unterpunkte_offen -1 and ebene 255, plus text with a newline and
// quotes, so number and escape formatting of both writers are compared at their limits.
Eintrag voll() {
  Eintrag e;
  e.id = std::numeric_limits<int64_t>::max();
  e.uid = "u-1";
  e.eltern_id = -5;
  e.eltern_titel = "Haus";
  e.titel = "Filter";
  e.beschreibung = "zwei\nZeilen";
  e.stand = "halb";
  e.naechster_schritt = "kaufen";
  e.kategorie_id = std::numeric_limits<int64_t>::min();
  e.person_id = 0;
  e.prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
  e.wirksame_prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
  e.faellig = datum("2027-03-15");
  e.zurueckgestellt_bis = datum("2027-03-20");
  e.link = "https://x/?a=1&b=\"2\"";
  e.quelle = "vorlage";
  e.intervall = IntervallDaten{2, kh_core::intervall::Einheit::Wochen,
                               kh_core::intervall::Berechnung::AbErledigung, datum("2027-01-01"),
                               kh_core::intervall::Saisonpause{11, 2}, true};
  e.messwert = Messwert{"Gewicht", "kg"};
  e.letzter_wert = 71.5;
  e.status = Status::Erledigt;
  e.erledigt_am = datum("2027-03-14");
  e.geloescht_am = "2027-03-03T10:00:00";
  e.gruppe = kh_core::faelligkeit::Gruppe::Heute;
  e.tage_ueberfaellig = std::numeric_limits<uint32_t>::max();
  e.bestellung = Bestellung{"Laden", "A-1", 19.99, BestellStatus::Versandt, "DHL 1",
                            datum("2027-03-29"), std::nullopt,
                            {{BestellStatus::Bestellt, datum("2027-03-10")},
                             {BestellStatus::Versandt, datum("2027-03-12")}}};
  e.abstand = kh_server::store::Abstand{-3, kh_server::store::AbstandEinheit::Monate};
  e.tageslimit_erreicht = true;
  e.stichtag = true;
  e.unterpunkte_offen = -1;
  e.ebene = 255;
  e.erstellt = "2027-03-01T08:00:00";
  e.geaendert = "2027-03-02T09:05:03";
  return e;
}

struct Fall {
  const char* name;
  Eintrag eintrag;
};

// Takes the entry by value, applies the change and returns the copy, so each case starts from a
// fresh voll() or empty entry.
template <class F>
Eintrag mit(Eintrag e, F aendern) {
  aendern(e);
  return e;
}

Eintrag mit_titel(std::string titel) {
  return mit(Eintrag{}, [&](Eintrag& e) { e.titel = std::move(titel); });
}

// The cases cover missing optionals, doubles that print in different forms (0.1, 1e20, -2.5, 3.0,
// 1e-7), escapes, all 128 ASCII codes, and malformed UTF-8 in several shapes and in several
// fields.
std::vector<Fall> faelle() {
  std::string alle_ascii;
  // Codes 0 to 127, with NUL and DEL, in one title.
  for (int c = 0; c < 0x80; ++c) alle_ascii += static_cast<char>(c);
  return {
      {"nichts gesetzt", Eintrag{}},
      {"alles gesetzt", voll()},
      {"nur ein Flag", mit(voll(), [](Eintrag& e) { e.tageslimit_erreicht = false; })},
      {"nur das andere Flag", mit(voll(), [](Eintrag& e) { e.stichtag = false; })},
      {"Bestellung ohne Verlauf",
       mit(voll(), [](Eintrag& e) { e.bestellung->verlauf.clear(); e.bestellung->preis.reset(); })},
      {"Intervall ohne Saisonpause und Anker",
       mit(voll(), [](Eintrag& e) { e.intervall->saisonpause.reset(); e.intervall->anker.reset(); })},
      {"Wert 0.1", mit(voll(), [](Eintrag& e) { e.letzter_wert = 0.1; })},
      {"Wert 1e20", mit(voll(), [](Eintrag& e) { e.letzter_wert = 1e20; })},
      {"Wert -2.5", mit(voll(), [](Eintrag& e) { e.letzter_wert = -2.5; })},
      {"Wert 3.0", mit(voll(), [](Eintrag& e) { e.letzter_wert = 3.0; })},
      {"Wert 1e-7", mit(voll(), [](Eintrag& e) { e.letzter_wert = 1e-7; })},
      {"Anfuehrungszeichen und Backslash", mit_titel(R"(a "b" c\d\\)")},
      {"Steuerzeichen", mit_titel("a\x01" "b\x1f" "c\x7f" "d\b\f\n\r\t")},
      {"Nullbyte", mit_titel(std::string("a\0b", 3))},
      {"alle ASCII-Zeichen", mit_titel(alle_ascii)},
      {"Umlaute und Emoji", mit_titel("Grüße, Öl, ß 🙂 € 𝄞")},
      {"ungueltiges Byte", mit_titel("a\xff" "b")},
      {"abgeschnittene Folge am Ende", mit_titel("Euro \xe2\x82")},
      {"abgeschnittene Vier-Byte-Folge in der Mitte", mit_titel("x\xf0\x9f\x98 y")},
      {"einzelnes Folgebyte", mit_titel("\x80")},
      {"ueberlange Form", mit_titel("\xc0\xaf \xe0\x80\xaf")},
      {"Surrogat", mit_titel("\xed\xa0\x80")},
      {"ueber U+10FFFF", mit_titel("\xf4\x90\x80\x80")},
      {"ungueltig und Steuerzeichen", mit_titel("\"\n\xfe\x01")},
      {"ungueltig in anderen Feldern",
       mit(voll(), [](Eintrag& e) {
         e.eltern_titel = "\xc3";
         e.beschreibung = "ok";
         e.link = "\xff\xfe";
         e.messwert->name = "G\xe9wicht";
         e.bestellung->haendler = "L\xa0";
         e.geaendert = "\xe2\x28\xa1";
       })},
  };
}

// For every case the direct text must equal the tree's dump exactly.
TEST(EintragJsonText, GleichDemTextDesBaums) {
  for (const auto& f : faelle())
    EXPECT_EQ(direkt(f.eintrag), baum_text(als_json(f.eintrag))) << f.name;
}

// Every byte >= 0x80 as a lead, followed by the edges of the continuation ranges and a tail
// that would complete it: the direct text must take exactly the sequences as valid that
// nlohmann's decoder takes.
TEST(EintragJsonText, JedesFuehrungsbyteWieDerBaum) {
  // 128 lead bytes times 11 second bytes times 3 tails make 4224 titles; ASSERT stops at the first
  // mismatch and reports the bytes in hex.
  Eintrag e;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b : {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff}) {
      for (const char* rest : {"", "\x80", "\xbf\xbf"}) {
        e.titel = std::string{static_cast<char>(a), static_cast<char>(b)} + rest;
        std::string t;
        json_text_anhaengen(e, t);
        ASSERT_EQ(t, baum_text(als_json(e))) << std::hex << a << ' ' << b << " + " << rest;
      }
    }
  }
}

// The writer only appends: the prefix [1, must stay as it was, followed by the entry's text.
TEST(EintragJsonText, HaengtAnOhneVorhandenesZuAendern) {
  std::string t = "[1,";
  json_text_anhaengen(mit_titel("\xff"), t);
  EXPECT_EQ(t, "[1," + baum_text(als_json(mit_titel("\xff"))));
}

// A list is written as a JSON array equal to the dump of an array of the entries' trees; an empty
// list gives [].
TEST(EintragJsonText, ListeUndEinzelnUeberHttp) {
  std::vector<Eintrag> liste;
  Wert feld = Wert::array();
  for (const auto& f : faelle()) {
    liste.push_back(f.eintrag);
    feld.push_back(als_json(f.eintrag));
  }
  EXPECT_EQ(kh_server::json_text(liste), baum_text(feld));
  EXPECT_EQ(kh_server::json_text(std::vector<Eintrag>{}), "[]");
  EXPECT_EQ(kh_server::json_text(voll()), baum_text(als_json(voll())));

  // antworten of a successful list result puts the same array text into the body.
  kh_server::Antwort a = kh_server::antworten(Ergebnis<std::vector<Eintrag>>(liste));
  EXPECT_EQ(a.koerper, baum_text(feld));
}

}  // namespace
