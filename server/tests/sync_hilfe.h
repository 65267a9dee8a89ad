// For the sync tests: texts another device writes into the shared folder (rows of its snapshot
// and its device card), and raw looks into a test database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "db/verbindung.h"

namespace kh_test {

// One entry row of a foreign snapshot: uid, stamp and title, fixed creation and change texts, then
// `mehr` (further members, each led by a comma).
inline std::string fremder_eintrag(const std::string& uid, const std::string& stand,
                                   const std::string& titel, const std::string& mehr = "") {
  return R"({"uid":")" + uid + R"(","sync_stand":")" + stand + R"(","titel":")" + titel +
         R"(","erstellt":"e","geaendert":"g")" + mehr + "}";
}

// A device card (`geraet.json`) of a Mac with the given id and name.
inline std::string geraete_karte(const std::string& id, const std::string& name,
                                 const std::string& version = "1",
                                 const std::string& zuletzt = "z") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","art":"mac","version":")" + version +
         R"(","zuletzt":")" + zuletzt + R"("})";
}

// Runs `sql` as the merge does: with the triggers that stamp local changes switched off.
inline void still(kh_server::db::Verbindung& v, const std::string& sql) {
  if (sql.empty()) return;
  auto r = v.ausfuehren("UPDATE sync_meta SET wert = '1' WHERE schluessel = 'anwenden';" + sql +
                        ";UPDATE sync_meta SET wert = '0' WHERE schluessel = 'anwenden';");
  ASSERT_TRUE(r) << r.fehler().kette() << "\n" << sql;
}

// Every row's columns joined by ",", rows by `trenner`; NULL as "-".
inline std::string abfrage(kh_server::db::Verbindung& v, const std::string& sql,
                           const char* trenner = "|") {
  auto a = v.anweisung(sql);
  if (!a) return "FEHLER " + a.fehler().kette();
  std::string aus;
  while (true) {
    auto s = a->schritt();
    if (!s) return "FEHLER " + s.fehler().kette();
    if (!s.wert()) break;
    if (!aus.empty()) aus += trenner;
    for (int i = 0; i < a->spalten_zahl(); ++i) {
      if (i) aus += ",";
      const auto* t = sqlite3_column_text(a->roh(), i);
      aus += t ? reinterpret_cast<const char*>(t) : "-";
    }
  }
  return aus;
}

}  // namespace kh_test
