// The one table of column rules against the schema it guards, and stored values that break a
// rule (from an older version, a hand edit or a peer before the merge checked them): the
// readers take them as absent, so lists, changes, restoring and completing keep working.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/kategorien.h"
#include "store/lesen.h"
#include "store/papierkorb.h"
#include "store/personen.h"
#include "store/spaltenregeln.h"
#include "test_hilfe.h"

namespace {

namespace st = kh_server::store;
using Art = st::Spaltenregel::Art;

class Spaltenregeln : public kh_test::DatenbankTest {
 protected:
  struct Spalte {
    bool not_null = false;
    bool mit_vorgabe = false;
  };
  // name -> NOT NULL and default, from the table itself.
  std::map<std::string, Spalte> spalten(const std::string& tabelle) {
    std::map<std::string, Spalte> aus;
    auto a = db.anweisung("SELECT name, \"notnull\", dflt_value IS NOT NULL FROM pragma_table_info(?1)");
    EXPECT_TRUE(a);
    a->binden(1, tabelle);
    while (a->schritt().wert()) aus[a->spalte<std::string>(0).wert()] = {a->spalte<bool>(1).wert(), a->spalte<bool>(2).wert()};
    return aus;
  }
  int64_t eintrag(const std::string& mehr_sql = "") {
    sql("INSERT INTO eintraege(uid, titel, faellig, erstellt, geaendert) VALUES(lower(hex(randomblob(8))), 'T', "
        "'2027-03-01', 'e', 'g')");
    const int64_t id = db.letzte_id();
    if (!mehr_sql.empty()) sql("UPDATE eintraege SET " + mehr_sql + " WHERE id = " + std::to_string(id));
    return id;
  }
};

// Every NOT NULL column is a rule that refuses null, and every NOT NULL column without a
// default one that must be given (references by their uid member); every value an enumeration
// allows passes the schema's CHECK, and a value outside it is refused by both.
TEST_F(Spaltenregeln, DieRegelnPassenZumSchema) {
  const std::set<std::string> ohne_regel = {"id", "uid", "sync_stand", "vorlage_id"};
  for (std::string tabelle : {"eintraege", "erledigungen", "kategorien", "personen", "vorlagen", "vorlage_punkte"}) {
    const auto schema = spalten(tabelle);
    ASSERT_FALSE(schema.empty()) << tabelle;
    for (const auto& [name, s] : schema) {
      if (ohne_regel.count(name) || !s.not_null) continue;
      std::string mitglied = name;
      if (name.ends_with("_id")) mitglied = name.substr(0, name.size() - 3) + "_uid";
      const st::Spaltenregel& r = st::spaltenregel(tabelle, mitglied);
      EXPECT_EQ(r.spalte, mitglied) << tabelle << "." << name << " has no rule";
      EXPECT_FALSE(r.null_erlaubt) << tabelle << "." << name;
      if (!s.mit_vorgabe) {
        EXPECT_TRUE(r.pflicht) << tabelle << "." << name;
      }
    }
    for (const st::Spaltenregel& r : st::spaltenregeln(tabelle))
      EXPECT_TRUE(schema.count(std::string(r.spalte)) || r.spalte.ends_with("_uid") || r.spalte == "punkte")
          << tabelle << "." << r.spalte << " is no column";
  }
  const std::string tabelle_sql = wert("SELECT sql FROM sqlite_schema WHERE name = 'eintraege'");
  const int64_t id = eintrag();
  for (const st::Spaltenregel& r : st::spaltenregeln("eintraege")) {
    if (r.art != Art::Auswahl) continue;
    const std::string setzen = "UPDATE eintraege SET " + std::string(r.spalte) + " = ?1 WHERE id = " + std::to_string(id);
    for (std::string_view w : r.werte) {
      EXPECT_TRUE(r.erlaubt(w));
      EXPECT_TRUE(db.ausfuehren_mit(setzen, std::string(w))) << r.spalte << " = " << w;
    }
    EXPECT_FALSE(r.erlaubt("kaputt"));
    if (tabelle_sql.find("CHECK (" + std::string(r.spalte) + " IN") != std::string::npos) {
      EXPECT_FALSE(db.ausfuehren_mit(setzen, std::string("kaputt"))) << r.spalte;
    }
  }
}

// A stored category or person value the reader refuses reads as absent: the lists, the one
// record and changing an entry that refers to it all keep working.
TEST_F(Spaltenregeln, UnlesbareKategorienUndPersonenWerdenGelesen) {
  struct Fall {
    const char* name;
    const char* sql;
    std::function<bool(const st::Kategorie&, const st::Person&)> pruefen;
  };
  const std::vector<Fall> faelle = {
      {"Eskalation als Text", "UPDATE kategorien SET eskalation_tage = 'x' WHERE id = 1",
       [](const st::Kategorie& k, const st::Person&) { return !k.eskalation_tage && k.name == "Haus"; }},
      {"Tageslimit negativ", "UPDATE kategorien SET tageslimit = -1 WHERE id = 1",
       [](const st::Kategorie& k, const st::Person&) { return !k.tageslimit && k.eskalation_tage == 14u; }},
      {"Position als Text", "UPDATE kategorien SET sortierung = 'x' WHERE id = 1",
       [](const st::Kategorie& k, const st::Person&) { return k.sortierung == 0; }},
      {"Name als Blob", "UPDATE kategorien SET name = x'41' WHERE id = 1",
       [](const st::Kategorie& k, const st::Person&) { return k.name.empty(); }},
      {"Person archiviert als Text", "UPDATE personen SET archiviert = 'x' WHERE id = 1",
       [](const st::Kategorie&, const st::Person& p) { return !p.archiviert && p.name == "Anna"; }},
      {"Personenname als Blob", "UPDATE personen SET name = x'41' WHERE id = 1",
       [](const st::Kategorie&, const st::Person& p) { return p.name.empty(); }},
  };
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    db = kh_test::neue_datenbank(o / "f.db");
    sql("INSERT INTO personen(id, name, erstellt) VALUES(1, 'Anna', 'e')");
    const int64_t id = eintrag("kategorie_id = 1, person_id = 1");
    sql(f.sql);
    auto liste = st::kategorien(db);
    ASSERT_TRUE(liste) << f.name << ": " << liste.fehler().text();
    EXPECT_EQ(liste->size(), 7u) << f.name;
    auto k = st::kategorie(db, 1);
    auto p = st::person(db, 1);
    ASSERT_TRUE(k && p) << f.name;
    EXPECT_TRUE(f.pruefen(k.wert(), p.wert())) << f.name;
    ASSERT_TRUE(st::personen(db)) << f.name;
    st::EintragEingabe titel;
    titel.titel = "Neu";
    auto geaendert = st::eintrag_aendern(db, id, titel, heute);
    EXPECT_TRUE(geaendert) << f.name << ": " << geaendert.fehler().text();
    auto gelesen = st::eintrag(db, id, heute);
    EXPECT_TRUE(gelesen) << f.name;
  }
}

// Entry values the store refuses to write (a status to go back to that is none, a count or a
// month outside its range) do not block restoring, changing or completing the entry: the bad
// value reads as absent and the next write stores what the rules allow.
TEST_F(Spaltenregeln, UnzulaessigeEintragswerteBlockierenNichts) {
  const std::string rhythmus = "iv_einheit = 'monate', iv_berechnung = 'fix_ab_faelligkeit', ";
  struct Fall {
    std::string sql;
    bool im_papierkorb;
    bool rhythmus_bleibt;  // else the recurrence reads as absent and completing ends the entry
    bool pause_bleibt;
  };
  const std::vector<Fall> faelle = {
      {"status = 'geloescht', status_vorher = 'kaputt'", true, false, false},
      {"status = 'geloescht', status_vorher = 7", true, false, false},
      {rhythmus + "iv_anzahl = 0", false, false, false},
      {rhythmus + "iv_anzahl = 4294967295", false, false, false},
      {rhythmus + "iv_anzahl = 1000", false, false, false},
      {rhythmus + "iv_anzahl = 1, iv_pause_von = 13, iv_pause_bis = 2", false, true, false},
      {rhythmus + "iv_anzahl = 1, iv_pause_von = 0, iv_pause_bis = 2", false, true, false},
      {rhythmus + "iv_anzahl = 1, iv_pause_von = 7, iv_pause_bis = 8", false, true, true},
  };
  for (const auto& f : faelle) {
    const int64_t id = eintrag(f.sql);
    if (f.im_papierkorb) {
      auto zurueck = st::wiederherstellen(db, id, heute);
      ASSERT_TRUE(zurueck) << f.sql << ": " << zurueck.fehler().text();
      EXPECT_EQ(zurueck->status, st::Status::Offen) << f.sql;
    }
    auto gelesen = st::eintrag(db, id, heute);
    ASSERT_TRUE(gelesen) << f.sql;
    EXPECT_EQ(gelesen->intervall.has_value(), f.rhythmus_bleibt) << f.sql;
    EXPECT_EQ(gelesen->intervall && gelesen->intervall->saisonpause, f.pause_bleibt) << f.sql;
    st::EintragEingabe titel;
    titel.titel = "Neu";
    auto geaendert = st::eintrag_aendern(db, id, titel, heute);
    ASSERT_TRUE(geaendert) << f.sql << ": " << geaendert.fehler().text();
    auto erledigt = st::erledigen(db, id, {}, heute);
    ASSERT_TRUE(erledigt) << f.sql << ": " << erledigt.fehler().text();
    if (f.rhythmus_bleibt) {
      EXPECT_EQ(erledigt->status, st::Status::Offen) << f.sql;
      EXPECT_GT(erledigt->faellig, kh_test::datum("2027-03-01")) << f.sql;
    } else {
      EXPECT_EQ(erledigt->status, st::Status::Erledigt) << f.sql;
    }
  }
}

// The writer's recurrence check is the table's: the count 1 to 999, months 1 to 12, with the
// store's messages.
TEST_F(Spaltenregeln, DerSchreiberPrueftNachDerTabelle) {
  struct Fall {
    uint32_t anzahl;
    std::optional<kh_core::intervall::Saisonpause> pause;
    const char* fehler;  // nullptr: written
  };
  const std::vector<Fall> faelle = {
      {1, std::nullopt, nullptr},
      {999, std::nullopt, nullptr},
      {0, std::nullopt, "Das Intervall muss mindestens 1 sein."},
      {1000, std::nullopt, "Das Intervall darf höchstens 999 sein."},
      {4294967295u, std::nullopt, "Das Intervall darf höchstens 999 sein."},
      {1, kh_core::intervall::Saisonpause{13, 2}, "Monat 13 gibt es nicht."},
      {1, kh_core::intervall::Saisonpause{1, 0}, "Monat 0 gibt es nicht."},
      {1, kh_core::intervall::Saisonpause{3, 2}, "Die Saisonpause darf nicht das ganze Jahr umfassen."},
      {1, kh_core::intervall::Saisonpause{11, 2}, nullptr},
  };
  for (const auto& f : faelle) {
    st::EintragEingabe e;
    e.titel = "T";
    st::IntervallDaten i;
    i.anzahl = f.anzahl;
    i.saisonpause = f.pause;
    e.intervall = std::optional<st::IntervallDaten>(i);
    auto r = st::eintrag_anlegen(db, e, heute);
    if (!f.fehler) {
      EXPECT_TRUE(r) << f.anzahl << ": " << r.fehler().text();
    } else {
      ASSERT_FALSE(r) << f.anzahl;
      EXPECT_EQ(r.fehler().text(), f.fehler);
    }
  }
}

}  // namespace
