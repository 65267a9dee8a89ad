// The one table of column rules against the schema it guards, and stored values that break a
// rule (from an older version, a hand edit or a peer before the merge checked them): the
// readers take them as absent, so lists, changes, restoring and completing keep working.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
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
    std::string typ;
    bool not_null = false;
    bool mit_vorgabe = false;
    std::set<std::string> check_werte;  // the values of a CHECK (spalte IN (...)), if any
  };
  // name -> declared type, NOT NULL, default and CHECK list, from the table itself.
  std::map<std::string, Spalte> spalten(const std::string& tabelle) {
    std::map<std::string, Spalte> aus;
    auto a = db.anweisung("SELECT name, type, \"notnull\", dflt_value IS NOT NULL FROM pragma_table_info(?1)");
    EXPECT_TRUE(a);
    a->binden(1, tabelle);
    while (a->schritt().wert())
      aus[a->spalte<std::string>(0).wert()] = {a->spalte<std::string>(1).wert(), a->spalte<bool>(2).wert(),
                                               a->spalte<bool>(3).wert(), {}};
    const std::string sql = wert("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = '" + tabelle + "'");
    static const std::regex check(R"(CHECK \((\w+) IN \(([^)]*)\)\))");
    static const std::regex text_wert(R"('([^']*)')");
    for (auto c = std::sregex_iterator(sql.begin(), sql.end(), check); c != std::sregex_iterator(); ++c) {
      const std::string liste = (*c)[2];
      std::set<std::string>& werte = aus[(*c)[1]].check_werte;
      for (auto w = std::sregex_iterator(liste.begin(), liste.end(), text_wert); w != std::sregex_iterator(); ++w)
        werte.insert((*w)[1]);
    }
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

const std::vector<std::string> TABELLEN = {"eintraege", "erledigungen", "kategorien", "personen", "vorlagen",
                                           "vorlage_punkte"};

// The column a rule stands for: references travel as `<name>_uid` for the column `<name>_id`.
std::string spalte_von(std::string_view mitglied) {
  std::string s(mitglied);
  if (s.ends_with("_uid")) s = s.substr(0, s.size() - 4) + "_id";
  return s;
}

// The declared type of the column each kind of rule belongs to.
std::string typ_von(Art art) {
  switch (art) {
    case Art::Ganz:
    case Art::Verweis: return "INTEGER";
    case Art::Zahl: return "REAL";
    default: return "TEXT";
  }
}

// From the schema to the rules: every NOT NULL column is a rule that refuses null, every NOT NULL
// column without a default one that must be given, and every CHECK list an enumeration of
// exactly its values. From the rules to the schema: every rule is a column of the declared type
// whose NOT NULL is the rule's (a rule refusing null that the column allows would refuse rows
// the store writes), and every value of an enumeration is one the column stores. The rules
// across columns name columns of the table, a value their column takes and a column that may
// be null on its own.
TEST_F(Spaltenregeln, DieRegelnPassenZumSchema) {
  const std::set<std::string> ohne_regel = {"id", "uid", "sync_stand", "vorlage_id"};
  eintrag();
  for (const std::string& tabelle : TABELLEN) {
    const auto schema = spalten(tabelle);
    ASSERT_FALSE(schema.empty()) << tabelle;
    for (const auto& [name, s] : schema) {
      if (ohne_regel.count(name) || (!s.not_null && s.check_werte.empty())) continue;
      std::string mitglied = name;
      if (name.ends_with("_id")) mitglied = name.substr(0, name.size() - 3) + "_uid";
      const st::Spaltenregel& r = st::spaltenregel(tabelle, mitglied);
      EXPECT_EQ(r.spalte, mitglied) << tabelle << "." << name << " has no rule";
      EXPECT_EQ(r.null_erlaubt, !s.not_null) << tabelle << "." << name;
      if (s.not_null && !s.mit_vorgabe) {
        EXPECT_TRUE(r.pflicht) << tabelle << "." << name;
      }
      if (!s.check_werte.empty()) {
        EXPECT_EQ(r.art, Art::Auswahl) << tabelle << "." << name;
        EXPECT_EQ(std::set<std::string>(r.werte.begin(), r.werte.end()), s.check_werte) << tabelle << "." << name;
      }
    }
    const std::string zeile = "(SELECT min(rowid) FROM " + tabelle + ")";
    for (const st::Spaltenregel& r : st::spaltenregeln(tabelle)) {
      if (tabelle == "vorlagen" && r.spalte == "punkte") continue;  // the rows of vorlage_punkte
      const std::string name = spalte_von(r.spalte);
      const auto s = schema.find(name);
      ASSERT_NE(s, schema.end()) << tabelle << "." << r.spalte << " is no column";
      EXPECT_EQ(s->second.typ, typ_von(r.art)) << tabelle << "." << name;
      EXPECT_EQ(r.null_erlaubt, !s->second.not_null) << tabelle << "." << name;
      if (r.pflicht) {
        EXPECT_TRUE(s->second.not_null && !s->second.mit_vorgabe) << tabelle << "." << name;
      }
      if (r.art != Art::Auswahl) continue;
      ASSERT_NE(wert("SELECT count(*) FROM " + tabelle), "0") << tabelle;
      const std::string setzen = "UPDATE " + tabelle + " SET " + name + " = ?1 WHERE rowid = " + zeile;
      for (std::string_view w : r.werte) {
        EXPECT_TRUE(r.erlaubt(w));
        EXPECT_TRUE(db.ausfuehren_mit(setzen, std::string(w))) << tabelle << "." << name << " = " << w;
      }
      EXPECT_FALSE(r.erlaubt("kaputt"));
      if (!s->second.check_werte.empty()) {
        EXPECT_FALSE(db.ausfuehren_mit(setzen, std::string("kaputt"))) << tabelle << "." << name;
      }
    }
    for (const st::Querregel& q : st::querregeln(tabelle)) {
      for (std::string_view spalte : {q.spalte, q.braucht})
        EXPECT_TRUE(schema.count(spalte_von(spalte))) << tabelle << "." << spalte << " is no column";
      const auto braucht = schema.find(spalte_von(q.braucht));
      EXPECT_TRUE(braucht != schema.end() && !braucht->second.not_null) << tabelle << "." << q.braucht;
      if (!q.wert.empty()) {
        EXPECT_TRUE(st::spaltenregel(tabelle, q.spalte).erlaubt(q.wert)) << tabelle << "." << q.spalte;
      }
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
