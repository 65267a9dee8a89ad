// JSON forms of the entry records, their strict readers, the store error's HTTP form and the
// small store helpers.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <sstream>

#include "store/eintrag.h"
#include "store/fehler.h"
#include "store/hilfe.h"
#include "store/zeit.h"
#include "http/http.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_core::json::parsen;
using kh_test::datum;

// dump() with no indent writes the compact text without spaces, so whole objects are compared as
// one string and the expected strings also fix the order of the keys.
std::string kompakt(const Wert& w) { return w.dump(); }

// Parses the text first, counting a parse failure as a test failure, then runs the strict reader
// for T and returns its result, so a test can check ok() or the error text.
template <class T>
kh_core::json::FormErgebnis<T> lies(const std::string& text) {
  auto w = parsen(text);
  EXPECT_TRUE(w.ok()) << text;
  return kh_core::json::lesen<T>(w.wert());
}

// A minimal entry: only id, uid, titel, quelle, the two timestamps, gruppe Heute and faellig are
// set; everything else keeps the defaults of Eintrag, which the tests below see as null, empty
// text, zero or normal.
Eintrag beispiel() {
  Eintrag e;
  e.id = 7;
  e.uid = "u-7";
  e.titel = "Filter";
  e.quelle = "manuell";
  e.erstellt = "2027-03-01T08:00:00";
  e.geaendert = "2027-03-02T09:05:03";
  e.gruppe = kh_core::faelligkeit::Gruppe::Heute;
  e.faellig = datum("2027-03-15");
  return e;
}

// The flags tageslimit_erreicht and stichtag are left out when false, so the minimal entry has
// exactly 30 keys.
TEST(EintragJson, SchluesselInReihenfolgeNullUndOhneFlags) {
  EXPECT_EQ(kompakt(als_json(beispiel())),
            R"({"id":7,"uid":"u-7","eltern_id":null,"eltern_titel":null,"titel":"Filter",)"
            R"("beschreibung":"","stand":"","naechster_schritt":"","kategorie_id":null,)"
            R"("person_id":null,"prioritaet":"normal","wirksame_prioritaet":"normal",)"
            R"("faellig":"2027-03-15","zurueckgestellt_bis":null,"link":null,"quelle":"manuell",)"
            R"("intervall":null,"messwert":null,"letzter_wert":null,"status":"offen",)"
            R"("erledigt_am":null,"geloescht_am":null,"gruppe":"heute","tage_ueberfaellig":0,)"
            R"("bestellung":null,"abstand":null,"unterpunkte_offen":0,"ebene":0,)"
            R"("erstellt":"2027-03-01T08:00:00","geaendert":"2027-03-02T09:05:03"})");
  EXPECT_EQ(als_json(beispiel()).size(), 30u);
}

// With every optional set and both flags true, two keys more appear, 32 in all.
TEST(EintragJson, AlleFelderGesetztUndBeideFlags) {
  Eintrag e = beispiel();
  e.eltern_id = 3;
  e.eltern_titel = "Haus";
  e.kategorie_id = 1;
  e.person_id = 2;
  e.prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
  e.wirksame_prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
  e.zurueckgestellt_bis = datum("2027-03-20");
  e.link = "https://x";
  e.intervall = IntervallDaten{2, kh_core::intervall::Einheit::Wochen,
                               kh_core::intervall::Berechnung::AbErledigung, datum("2027-01-01"),
                               kh_core::intervall::Saisonpause{11, 2}, true};
  e.messwert = Messwert{"Gewicht", "kg"};
  e.letzter_wert = 71.5;
  e.status = Status::Geloescht;
  e.geloescht_am = "2027-03-03T10:00:00";
  // Resetting gruppe writes it as null rather than dropping the key.
  e.gruppe.reset();
  e.tage_ueberfaellig = 4;
  e.abstand = kh_server::store::Abstand{-3, kh_server::store::AbstandEinheit::Wochen};
  e.tageslimit_erreicht = true;
  e.stichtag = true;
  e.unterpunkte_offen = 2;
  e.ebene = 1;
  Wert w = als_json(e);
  EXPECT_EQ(w.size(), 32u);
  std::vector<std::string> schluessel;
  for (auto it = w.begin(); it != w.end(); ++it) schluessel.push_back(it.key());
  // Position of a key in the tree's order; a missing key would give schluessel.size().
  auto pos = [&](const char* k) { return std::find(schluessel.begin(), schluessel.end(), k) - schluessel.begin(); };
  // Both flags sit directly after abstand and before unterpunkte_offen, tageslimit_erreicht first.
  EXPECT_EQ(pos("tageslimit_erreicht"), pos("abstand") + 1);
  EXPECT_EQ(pos("stichtag"), pos("tageslimit_erreicht") + 1);
  EXPECT_EQ(pos("unterpunkte_offen"), pos("stichtag") + 1);
  EXPECT_EQ(kompakt(w["intervall"]),
            R"({"anzahl":2,"einheit":"wochen","berechnung":"ab_erledigung","anker":"2027-01-01",)"
            R"("saisonpause":{"von_monat":11,"bis_monat":2},"pausiert":true})");
  EXPECT_EQ(kompakt(w["abstand"]), R"({"anzahl":-3,"einheit":"wochen"})");
  EXPECT_EQ(kompakt(w["messwert"]), R"({"name":"Gewicht","einheit":"kg"})");
  EXPECT_EQ(w["letzter_wert"], 71.5);
  EXPECT_EQ(w["status"], "geloescht");
  EXPECT_TRUE(w["gruppe"].is_null());
  EXPECT_EQ(w["prioritaet"], "hoch");
}

// A detail writes the entry's keys flat at the top level, then unterpunkte and historie; empty
// lists come out as [] and a false flag is still left out.
TEST(EintragJson, DetailFlachMitLeerenListen) {
  EintragDetail d{beispiel(), {}, {}};
  std::string t = kompakt(als_json(d));
  EXPECT_EQ(t.substr(0, 8), R"({"id":7,)");
  EXPECT_NE(t.find(R"("geaendert":"2027-03-02T09:05:03","unterpunkte":[],"historie":[]})"), std::string::npos) << t;
  EXPECT_EQ(t.find("tageslimit_erreicht"), std::string::npos);

  Eintrag u = beispiel();
  u.stichtag = true;
  d.unterpunkte.push_back(u);
  // The Erledigung fields run id, datum, faellig_war, naechster, person_id, notiz, wert,
  // rueckgaengig, as the expected text below shows.
  d.historie.push_back(Erledigung{5, datum("2027-03-10"), datum("2027-03-09"), std::nullopt, 2, "ok", 3.25, true});
  Wert w = als_json(d);
  EXPECT_EQ(w["unterpunkte"][0]["stichtag"], true);
  EXPECT_EQ(kompakt(w["historie"][0]),
            R"({"id":5,"datum":"2027-03-10","faellig_war":"2027-03-09","naechster":null,)"
            R"("person_id":2,"notiz":"ok","wert":3.25,"rueckgaengig":true})");
}

// Reading fills missing fields with defaults (empty text, null, empty verlauf) and writing puts
// out every field, so the stored text always holds all eight keys.
TEST(EintragJson, BestellungMitNurStatusWirdVollGeschrieben) {
  auto b = lies<Bestellung>(R"({"status":"bestellt"})");
  ASSERT_TRUE(b.ok()) << b.fehler().text();
  EXPECT_EQ(bestellung_text(b.wert()),
            R"({"haendler":"","nummer":"","preis":null,"status":"bestellt","sendung":"",)"
            R"("rueckgabe_bis":null,"garantie_bis":null,"verlauf":[]})");
}

TEST(EintragJson, BestellungHinUndZurueck) {
  Bestellung b{"Laden", "A-1", 19.99, BestellStatus::Zugestellt, "DHL 1",
               datum("2027-03-29"), datum("2029-03-15"),
               {{BestellStatus::Bestellt, datum("2027-03-10")}, {BestellStatus::Zugestellt, datum("2027-03-15")}}};
  std::string t = bestellung_text(b);
  EXPECT_EQ(t, R"({"haendler":"Laden","nummer":"A-1","preis":19.99,"status":"zugestellt","sendung":"DHL 1",)"
               R"("rueckgabe_bis":"2027-03-29","garantie_bis":"2029-03-15","verlauf":[)"
               R"({"status":"bestellt","datum":"2027-03-10"},{"status":"zugestellt","datum":"2027-03-15"}]})");
  // Writing and reading back gives an equal value.
  EXPECT_EQ(bestellung_aus_text(t), std::optional<Bestellung>(b));
  // The array form holds the fields in declared order.
  EXPECT_TRUE(lies<Bestellung>(R"(["h","n",null,"retour","s",null,null,[]])").ok());
}

// Anything the strict reader refuses, whether not JSON, a missing status, text after the object, a
// status in the wrong case or empty text, comes back as nullopt instead of an error.
TEST(EintragJson, GespeicherteBestellungDieNichtLesbarIstGibtNichts) {
  for (const char* text : {"kein json", R"({"haendler":"x"})", R"({"status":"bestellt"} x)",
                           R"({"status":"Bestellt"})", ""}) {
    EXPECT_EQ(bestellung_aus_text(text), std::nullopt) << text;
  }
}

// Each case holds its reader as a plain function pointer, so readers for different types fit in
// one table.
struct Ablehnung {
  const char* name;
  std::string (*lesen)(const std::string&);
  const char* eingabe;
  const char* fehler;
};

// Turns a reader result into one string: the error text, or the marker <gelesen> on success, which
// differs from every expected error text.
template <class T>
std::string fehler_von(const std::string& text) {
  auto r = lies<T>(text);
  return r.ok() ? "<gelesen>" : r.fehler().text();
}

// Errors inside a field carry its path as a prefix, such as preis: or verlauf[0]:, while a value
// of the wrong shape at the top names the struct expected.
TEST(EintragJson, LeserLehnenAb) {
  const Ablehnung faelle[] = {
      {"Bestellung ohne status", fehler_von<Bestellung>, R"({"haendler":"x"})", "missing field `status`"},
      {"Status gross geschrieben", fehler_von<Bestellung>, R"({"status":"Bestellt"})",
       "status: unknown variant `Bestellt`, expected one of `bestellt`, `versandt`, `zugestellt`, `retour`"},
      {"Schluessel doppelt", fehler_von<Bestellung>, R"({"status":"bestellt","status":"retour"})", "duplicate field `status`"},
      {"Preis als Text", fehler_von<Bestellung>, R"({"status":"bestellt","preis":"3"})",
       "preis: invalid type: string \"3\", expected f64"},
      {"Schritt ohne Datum", fehler_von<Bestellung>, R"({"status":"bestellt","verlauf":[{"status":"retour"}]})",
       "verlauf[0]: missing field `datum`"},
      {"Messwert ohne Name", fehler_von<Messwert>, R"({"einheit":"kg"})", "missing field `name`"},
      {"Intervall negativ", fehler_von<IntervallDaten>, R"({"anzahl":-1,"einheit":"wochen","berechnung":"ab_erledigung"})",
       "anzahl: invalid value: integer `-1`, expected u32"},
      {"Intervall Einheit unbekannt", fehler_von<IntervallDaten>, R"({"anzahl":1,"einheit":"Wochen","berechnung":"ab_erledigung"})",
       "einheit: unknown variant `Wochen`, expected one of `tage`, `wochen`, `monate`, `jahre`"},
      {"pausiert null", fehler_von<IntervallDaten>, R"({"anzahl":1,"einheit":"tage","berechnung":"ab_erledigung","pausiert":null})",
       "pausiert: invalid type: null, expected a boolean"},
      {"Anker kein Datum", fehler_von<IntervallDaten>, R"({"anzahl":1,"einheit":"tage","berechnung":"ab_erledigung","anker":"1.2.2027"})",
       "anker: invalid value: string \"1.2.2027\", expected a date YYYY-MM-DD"},
      {"kein Objekt", fehler_von<Messwert>, R"("Gewicht")", "invalid type: string \"Gewicht\", expected struct Messwert"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.lesen(f.eingabe), f.fehler) << f.name;
}

// Unknown keys such as farbe are ignored, and missing optional fields take defaults: einheit
// empty, anker and saisonpause unset, pausiert false.
TEST(EintragJson, LeserMitStandardwerten) {
  auto m = lies<Messwert>(R"({"name":"Gewicht","farbe":"egal"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(kompakt(als_json(m.wert())), R"({"name":"Gewicht","einheit":""})");

  auto i = lies<IntervallDaten>(R"({"anzahl":2,"einheit":"wochen","berechnung":"ab_erledigung"})");
  ASSERT_TRUE(i.ok()) << i.fehler().text();
  EXPECT_EQ(i.wert(), (IntervallDaten{2, kh_core::intervall::Einheit::Wochen,
                                      kh_core::intervall::Berechnung::AbErledigung, std::nullopt,
                                      std::nullopt, false}));
  // anzahl is read as an unsigned 32-bit number: 4294967295 is 2^32 - 1 and still fits, while
  // 4294967296 is one more and is refused.
  EXPECT_FALSE(lies<IntervallDaten>(R"({"anzahl":4294967296,"einheit":"tage","berechnung":"ab_erledigung"})").ok());
  EXPECT_TRUE(lies<IntervallDaten>(R"({"anzahl":4294967295,"einheit":"tage","berechnung":"ab_erledigung"})").ok());
}

// ---- store error ----

TEST(StoreFehler, HttpForm) {
  struct Fall {
    Fehler fehler;
    unsigned status;
    const char* koerper;
  };
  // A database error of kind Sqlite with a code and the message; its HTTP form puts the message
  // after Datenbankfehler: with status 500.
  kh_server::db::Fehler db{kh_server::db::Fehler::Art::Sqlite, 2067, "UNIQUE constraint failed: kategorien.name", {}};
  // Each kind maps to its status: not found gives 404 with the noun placed into the sentence,
  // invalid gives 400 with the text as given, database gives 500.
  const Fall faelle[] = {
      {Fehler::nicht_gefunden("Eintrag"), 404, R"({"fehler":"Eintrag nicht gefunden."})"},
      {Fehler::ungueltig("Bitte einen Titel eingeben."), 400, R"({"fehler":"Bitte einen Titel eingeben."})"},
      {Fehler(db), 500, R"({"fehler":"Datenbankfehler: UNIQUE constraint failed: kategorien.name"})"},
  };
  for (const auto& f : faelle) {
    auto h = kh_server::fehler_antwort(f.fehler);
    EXPECT_EQ(h.status, f.status);
    EXPECT_EQ(h.koerper, f.koerper);
  }
  // Bytes that are not UTF-8 do not break the answer.
  auto h = kh_server::fehler_antwort(Fehler::ungueltig("kaputt \xff"));
  // The stray byte is replaced by a three-byte sequence instead of making the answer fail, so the
  // body stays valid JSON text.
  EXPECT_EQ(h.koerper, "{\"fehler\":\"kaputt \xEF\xBF\xBD\"}");
}

// Swaps the default spdlog logger for one that writes level and message into a string; of the
// three errors only the database error leaves a line, at level error.
TEST(StoreFehler, NurDatenbankfehlerWerdenProtokolliert) {
  std::ostringstream protokoll;
  auto vorher = spdlog::default_logger();
  auto senke = std::make_shared<spdlog::sinks::ostream_sink_st>(protokoll);
  auto logger = std::make_shared<spdlog::logger>("kh_server_test", senke);
  logger->set_pattern("%l %v");
  spdlog::set_default_logger(logger);
  (void)kh_server::fehler_antwort(Fehler::nicht_gefunden("Person"));
  (void)kh_server::fehler_antwort(Fehler::ungueltig("Nein."));
  (void)kh_server::fehler_antwort(Fehler(kh_server::db::Fehler{kh_server::db::Fehler::Art::Sqlite, 5, "database is locked", {}}));
  // The previous logger is put back and the test logger dropped from spdlog's registry, so later
  // tests log as before.
  spdlog::set_default_logger(vorher);
  spdlog::drop("kh_server_test");
  EXPECT_EQ(protokoll.str(), "error Datenbank: database is locked\n");
}

// ungueltig converts into an error that fits any Ergebnis, here Ergebnis<int>.
kh_server::store::Ergebnis<int> ablehnen() { return ungueltig("Nein."); }
kh_server::store::Ergebnis<int> db_fehler_weitergeben() {
  // A raw db::Fehler handed to fehlschlag becomes a store error of kind Datenbank that still gives
  // the original through datenbank().
  return kh_core::fehlschlag(kh_server::db::Fehler{kh_server::db::Fehler::Art::Null, 0, "x", {}});
}

TEST(StoreFehler, KurzformenPassenInJedesErgebnis) {
  auto r = ablehnen();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig);
  EXPECT_EQ(r.fehler().text(), "Nein.");
  auto d = db_fehler_weitergeben();
  EXPECT_EQ(d.fehler().art(), Fehler::Art::Datenbank);
  EXPECT_EQ(d.fehler().datenbank().art, kh_server::db::Fehler::Art::Null);
}

// ---- helpers ----

TEST(StoreHilfe, LeerZuNone) {
  EXPECT_EQ(leer_zu_none(std::nullopt), std::nullopt);
  EXPECT_EQ(leer_zu_none(std::string("   ")), std::nullopt);
  EXPECT_EQ(leer_zu_none(std::string("\u00a0\t\n")), std::nullopt);
  EXPECT_EQ(leer_zu_none(std::string("  zwei Worte \u3000")), std::optional<std::string>("zwei Worte"));
}

// jetzt gives local time to the second without a zone, jetzt_rfc3339 adds six fraction digits and
// a numeric offset, and heute() must equal today's local date.
TEST(StoreZeit, JetztOhneZone) {
  EXPECT_TRUE(std::regex_match(jetzt(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << jetzt();
  EXPECT_TRUE(std::regex_match(jetzt_rfc3339(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2})")))
      << jetzt_rfc3339();
  EXPECT_EQ(kh_server::heute(), kh_core::Datum::heute_lokal());
}

}  // namespace
