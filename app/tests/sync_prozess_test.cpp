// Sync between real merivo processes, each on its own database, sharing one KH_SYNC folder. The
// sync thread's wait and settling pause are shortened through KH_SYNC_WARTEN_MS/KH_SYNC_RUHE_MS;
// every check polls with a generous timeout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../server/tests/http_hilfe.h"
#include "db/oeffnen.h"
#include "db/verbindung.h"
#include "hilfe/kind.h"

namespace {

namespace fs = std::filesystem;
using kh_test::http::verb;
using Json = nlohmann::ordered_json;

class Geraet {
 public:
  Geraet(const fs::path& db, const fs::path& sync) {
    kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
    aufruf.umgebung.insert(aufruf.umgebung.end(), {"KH_SYNC=" + sync.string(), "KH_SYNC_WARTEN_MS=150",
                                                   "KH_SYNC_RUHE_MS=10"});
    prozess_ = kh_test::starten(aufruf);
    std::string alles;
    port_ = kh_test::port_lesen(prozess_.aus, &alles);
    if (port_ == 0) ADD_FAILURE() << "merivo did not start: " << alles;
  }

  kh_test::HttpAntwort anfrage(verb m, const std::string& ziel,
                               std::optional<std::string> koerper = std::nullopt) const {
    return kh_test::anfrage(port_, m, ziel, std::move(koerper));
  }
  Json json(verb m, const std::string& ziel, std::optional<std::string> koerper = std::nullopt) const {
    auto a = anfrage(m, ziel, std::move(koerper));
    EXPECT_EQ(a.status, 200u) << ziel << ": " << a.koerper;
    return a.json();
  }
  Json status() const { return json(verb::get, "/api/abgleich"); }
  uint64_t eingelesen() const { return status()["eingelesen"].get<uint64_t>(); }
  // The entry with this title in any view, or null.
  Json finden(const std::string& titel) const {
    for (const char* ansicht : {"offen", "erledigt", "papierkorb", "pausiert"}) {
      for (const auto& e : json(verb::get, std::string("/api/eintraege?ansicht=") + ansicht))
        if (e["titel"] == titel) return e;
    }
    return nullptr;
  }
  uint16_t port() const { return port_; }
  // Ends the process with `signal` (as a quit, a logout or a crash ends it) and waits for it.
  void beenden(int signal) { prozess_.beenden(signal); }

 private:
  kh_test::Kind prozess_;
  uint16_t port_ = 0;
};

// True once `bedingung` holds (polled for 90 s at most: three processes on a loaded machine).
bool bis(const std::function<bool()>& bedingung) {
  return kh_test::warten_bis(bedingung, std::chrono::seconds(90), std::chrono::milliseconds(50));
}

// Waits until a device has finished at least one more run than now.
void einen_lauf_abwarten(const Geraet& g) {
  const Json vorher = g.status()["letzter"];
  g.json(verb::post, "/api/abgleich/jetzt");
  ASSERT_TRUE(bis([&] { return g.status()["letzter"] != vorher; }));
}

class SyncProzess : public ::testing::Test {
 protected:
  kh_test::TempOrdner ordner;
  fs::path sync = ordner / "sync";
  std::unique_ptr<Geraet> neu(const std::string& name) {
    return std::make_unique<Geraet>(ordner / (name + ".db"), sync);
  }
};

TEST_F(SyncProzess, EveryKindOfChangeTravelsBothWays) {
  auto a = neu("a");
  auto b = neu("b");
  // A category made on both while they do not sync ends as one row.
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": false})");
  a->json(verb::post, "/api/kategorien", R"({"name": "Werkstatt"})");
  b->json(verb::post, "/api/kategorien", R"({"name": "Werkstatt"})");
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": true})");
  ASSERT_TRUE(bis([&] { return a->status()["geraete"].size() == 2 && b->status()["geraete"].size() == 2; }));
  for (int i = 0; i < 2; ++i)
    for (auto* g : {a.get(), b.get()}) einen_lauf_abwarten(*g);

  const uint64_t a_vorher = a->eingelesen();
  const Json neu_a = a->json(verb::post, "/api/eintraege", R"({"titel": "Rasen mähen"})");
  ASSERT_TRUE(bis([&] { return !b->finden("Rasen mähen").is_null(); }));
  einen_lauf_abwarten(*a);
  EXPECT_EQ(a->eingelesen(), a_vorher) << "the sender took nothing in";
  // The merged row is visible as soon as its part is committed; the counter comes with the status
  // at the end of B's run.
  EXPECT_TRUE(bis([&] { return b->eingelesen() > 0; }));

  // Change on B reaches A.
  const int64_t id_b = b->finden("Rasen mähen")["id"];
  b->json(verb::patch, "/api/eintraege/" + std::to_string(id_b), R"({"beschreibung": "vorne und hinten"})");
  ASSERT_TRUE(bis([&] { return a->finden("Rasen mähen")["beschreibung"] == "vorne und hinten"; }));

  // Completion on A reaches B with its completion row.
  const int64_t id_a = neu_a["id"];
  a->json(verb::post, "/api/eintraege/" + std::to_string(id_a) + "/erledigen");
  ASSERT_TRUE(bis([&] { return b->finden("Rasen mähen")["status"] == "erledigt"; }));
  EXPECT_EQ(b->json(verb::get, "/api/eintraege/" + std::to_string(id_b))["historie"].size(), 1u);

  // Trash on B, final delete on A.
  b->json(verb::delete_, "/api/eintraege/" + std::to_string(id_b));
  ASSERT_TRUE(bis([&] { return a->finden("Rasen mähen")["status"] == "geloescht"; }));
  a->json(verb::delete_, "/api/eintraege/" + std::to_string(id_a) + "?endgueltig=true");
  ASSERT_TRUE(bis([&] { return b->anfrage(verb::get, "/api/eintraege/" + std::to_string(id_b)).status == 404; }));

  for (auto* g : {a.get(), b.get()}) {
    int werkstatt = 0;
    for (const auto& k : g->json(verb::get, "/api/kategorien"))
      werkstatt += k["name"].get<std::string>().starts_with("Werkstatt");
    EXPECT_EQ(werkstatt, 1);
  }

  const Json s = a->status();
  EXPECT_TRUE(s["aktiv"]);
  EXPECT_TRUE(s["fehler"].is_null());
  ASSERT_EQ(s["geraete"].size(), 2u);
  EXPECT_TRUE(s["geraete"][0]["ich"]);
  EXPECT_FALSE(s["geraete"][1]["ich"]);
  EXPECT_EQ(s["geraete"][1]["id"], b->status()["geraet"]);
  EXPECT_EQ(s["geraete"][0]["art"], "test");
}

TEST_F(SyncProzess, ConcurrentEditsResolveByStampOnThreeDevices) {
  auto a = neu("a");
  auto b = neu("b");
  auto c = neu("c");
  a->json(verb::post, "/api/eintraege", R"({"titel": "Fenster putzen"})");
  ASSERT_TRUE(bis([&] { return !b->finden("Fenster putzen").is_null() && !c->finden("Fenster putzen").is_null(); }));

  // A and B edit the same entry while neither syncs; B's edit is the later one.
  for (auto* g : {a.get(), b.get()}) {
    const Json s = g->json(verb::put, "/api/abgleich", R"({"ein": false})");
    EXPECT_FALSE(s["ein"]);
    EXPECT_FALSE(s["aktiv"]);
    EXPECT_EQ(s["hinweis"], "Aus – dieses Gerät gleicht nicht ab.");
  }
  const int64_t id_a = a->finden("Fenster putzen")["id"];
  const int64_t id_b = b->finden("Fenster putzen")["id"];
  a->json(verb::patch, "/api/eintraege/" + std::to_string(id_a), R"({"stand": "von A"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // stamps are per millisecond
  b->json(verb::patch, "/api/eintraege/" + std::to_string(id_b), R"({"stand": "von B"})");
  for (auto* g : {a.get(), b.get()}) {
    const Json s = g->json(verb::put, "/api/abgleich", R"({"ein": true})");
    EXPECT_EQ(s["hinweis"], "Wird eingeschaltet …");
  }
  for (auto* g : {a.get(), b.get(), c.get()})
    EXPECT_TRUE(bis([&] { return g->finden("Fenster putzen")["stand"] == "von B"; }));
}

TEST_F(SyncProzess, BadForeignFilesAreSurvived) {
  auto a = neu("a");
  einen_lauf_abwarten(*a);
  const std::string ich = a->status()["geraet"];

  // A corrupt file, a FIFO, a folder named stand.json, a snapshot whose merge fails, and a good
  // snapshot with members this database does not know.
  fs::create_directories(sync / "kaputt");
  std::ofstream(sync / "kaputt" / "stand.json") << "{\"geraet\": ";
  fs::create_directories(sync / "fifo");
  ASSERT_EQ(::mkfifo((sync / "fifo" / "stand.json").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((sync / "fifo" / "geraet.json").c_str(), 0644), 0);
  fs::create_directories(sync / "ordner" / "stand.json");
  fs::create_directories(sync / "scheitert");
  std::ofstream(sync / "scheitert" / "stand.json")
      << R"({"geraet":"scheitert","tabellen":{"vorlagen":[{"uid":"vorlage:x","sync_stand":"9","name":"X",)"
         R"("erstellt":"2027-01-01T00:00:00","punkte":[{"pos":1}]}]}})";
  fs::create_directories(sync / "fremd");
  std::ofstream(sync / "fremd" / "stand.json")
      << R"({"geraet":"fremd","tabellen":{"eintraege":[{"uid":"u1","sync_stand":"20270101000000000-fremd",)"
         R"("titel":"Von weit her","status":"offen","erstellt":"x","geaendert":"x","id":999,)"
         R"("neues_feld":"?","eltern_id":5}],"unbekannt":[{}]}})";
  std::ofstream(sync / "fremd" / "geraet.json")
      << R"({"id":"fremd","name":"Fremd","art":"mac","version":"9","zuletzt":"x","ich":true})";

  ASSERT_TRUE(bis([&] { return !a->finden("Von weit her").is_null(); }));
  ASSERT_TRUE(bis([&] { return a->status()["fehler"].is_string(); }));
  const Json s = a->status();
  EXPECT_NE(s["fehler"].get<std::string>().find("scheitert"), std::string::npos) << s.dump();
  EXPECT_TRUE(s["aktiv"]);
  ASSERT_EQ(s["geraete"].size(), 2u);
  EXPECT_EQ(s["geraete"][1]["name"], "Fremd");
  EXPECT_FALSE(s["geraete"][1]["ich"]);
  EXPECT_EQ(a->finden("Von weit her")["eltern_id"], nullptr);

  // The device still publishes: a change reaches its own snapshot.
  a->json(verb::post, "/api/eintraege", R"({"titel": "Trotzdem"})");
  ASSERT_TRUE(bis([&] {
    std::ifstream f(sync / ich / "stand.json");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    return text.find("Trotzdem") != std::string::npos;
  }));

  // The unreadable ones are named too, until they are mended.
  for (const char* name : {"kaputt", "fifo", "ordner"})
    EXPECT_NE(s["fehler"].get<std::string>().find("Abgleich mit " + std::string(name)), std::string::npos) << s.dump();
  fs::remove(sync / "scheitert" / "stand.json");
  fs::remove(sync / "kaputt" / "stand.json");
  fs::remove(sync / "fifo" / "stand.json");
  fs::remove(sync / "ordner" / "stand.json");
  ASSERT_TRUE(bis([&] { return a->status()["fehler"].is_null(); }));
}

TEST_F(SyncProzess, StatusRoutesAndRefusals) {
  auto a = neu("a");
  einen_lauf_abwarten(*a);
  const Json s = a->status();
  const std::vector<std::string> schluessel = {"ein", "aktiv", "ordner", "hinweis", "geraet",
                                               "name", "letzter", "fehler", "eingelesen", "geraete",
                                               "mitteilungen"};
  std::vector<std::string> ist;
  for (const auto& [k, w] : s.items()) ist.push_back(k);
  EXPECT_EQ(ist, schluessel);
  EXPECT_EQ(s["mitteilungen"], Json::array());
  EXPECT_EQ(s["name"], "Test");
  EXPECT_EQ(s["ordner"], sync.string());
  EXPECT_EQ(s["geraet"].get<std::string>().size(), 12u);

  for (const char* koerper : {"{}", R"({"name": null})", R"({"name": " \t "})", R"({"ein": null})"}) {
    auto r = a->anfrage(verb::put, "/api/abgleich", koerper);
    EXPECT_EQ(r.status, 400u) << koerper;
    EXPECT_EQ(r.json()["fehler"], "Bitte einen Namen für dieses Gerät eingeben.") << koerper;
  }
  EXPECT_EQ(a->anfrage(verb::put, "/api/abgleich", R"({"ein": "ja"})").status, 422u);
  EXPECT_EQ(a->anfrage(verb::put, "/api/abgleich", "nicht json").status, 400u);

  const Json k = a->json(verb::put, "/api/abgleich", R"({"name": "  Küche  "})");
  EXPECT_EQ(k["name"], "Küche");
  EXPECT_EQ(k["geraete"][0]["name"], "Küche");
  const std::string ich = k["geraet"];
  ASSERT_TRUE(bis([&] {
    std::ifstream f(sync / ich / "geraet.json");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    return text.find("\"name\": \"Küche\"") != std::string::npos;
  }));
  // A commit by another connection to the same file (as the agent's standard-input mode makes)
  // raises the counter.
  const uint64_t vorher = a->eingelesen();
  {
    auto fremd = kh_server::db::Verbindung::roh_oeffnen(ordner / "a.db", false);
    ASSERT_TRUE(fremd);
    ASSERT_TRUE(fremd->ausfuehren("PRAGMA busy_timeout = 10000; INSERT INTO sync_meta VALUES('ui:x', '1')"));
  }
  EXPECT_TRUE(bis([&] { return a->eingelesen() > vorher; }));

  // "ein" wins over "name".
  const Json beide = a->json(verb::put, "/api/abgleich", R"({"ein": true, "name": "Keller"})");
  EXPECT_EQ(beide["name"], "Küche");
}

// Writes `n` entries straight into a new database file (one transaction), with their completions.
void grosse_datenbank(const fs::path& pfad, int n) {
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v) << v.fehler().kette();
  ASSERT_TRUE(v->ausfuehren(
      "BEGIN;"
      "WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " + std::to_string(n) + ") "
      "INSERT INTO eintraege(uid, titel, beschreibung, faellig, kategorie_id, erstellt, geaendert) "
      "  SELECT lower(hex(randomblob(16))), 'Eintrag ' || i, 'Beschreibung ' || i, "
      "         date('2027-01-01', '+' || (i % 400) || ' days'), 1 + i % 7, '2026-12-01', '2026-12-01' FROM z;"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt) SELECT id, '2026-12-01', '2026-12-01' "
      "  FROM eintraege WHERE id % 2 = 0;"
      "COMMIT;"))
      << v->letzter_fehler().kette();
}

// The open entries by the counters: the sum of their groups.
int64_t offen_gezaehlt(const Geraet& g) {
  const Json z = g.json(verb::get, "/api/zaehler");
  int64_t summe = 0;
  for (const char* gruppe : {"ueberfaellig", "heute", "demnaechst", "spaeter", "ohne_termin", "zurueckgestellt"})
    summe += z.value(gruppe, int64_t{-1000000});
  return summe;
}

// A large device reaches an empty one while the folder also holds a multi-GiB (sparse) snapshot
// and a peer sending bad values; a value already stored that the reader refuses keeps the list,
// the counters and changes of its entry working.
TEST_F(SyncProzess, ALargeDeviceReachesAnEmptyOneBesideHostilePeers) {
  constexpr int N = 10000;
  grosse_datenbank(ordner / "a.db", N);
  fs::create_directories(sync / "riese");
  std::ofstream(sync / "riese" / "geraet.json")
      << R"({"id":"riese","name":"Riese","art":"mac","version":"9","zuletzt":"x"})";
  std::ofstream(sync / "riese" / "stand.json") << R"({"geraet":"riese","tabellen":{}})";
  fs::resize_file(sync / "riese" / "stand.json", uint64_t{4} << 30);
  fs::create_directories(sync / "gift");
  std::ofstream(sync / "gift" / "geraet.json")
      << R"({"id":"gift","name":"Gift","art":"mac","version":"9","zuletzt":"x"})";
  std::string zeilen;
  int nr = 0;
  for (const char* wert : {R"("faellig":"17.12.2026")", R"("faellig":"2026-02-30")", R"("iv_anzahl":"abc")",
                           R"("status":"vielleicht")", R"("status":"erledigt","erledigt_am":null)",
                           R"("bestellung":"kaputt{")", R"("eltern_uid":"gibtsnicht")", R"("faellig":"2027-01-05")"})
  {
    const std::string n = std::to_string(++nr);
    zeilen += std::string(nr > 1 ? "," : "") + R"({"uid":"gift)" + n +
              R"(","sync_stand":"20270101000000000-gift","titel":"Gift )" + n +
              R"(","erstellt":"e","geaendert":"g",)" + wert + "}";
  }
  // The good entry's completion is taken over, one whose flag is neither 0 nor 1 is not.
  std::ofstream(sync / "gift" / "stand.json")
      << R"({"geraet":"gift","tabellen":{"eintraege":[)" + zeilen +
             R"(],"erledigungen":[{"uid":"gut","sync_stand":"20270101000000000-gift","eintrag_uid":"gift8",)"
             R"("datum":"2027-01-01","faellig_war":"2026-12-01","erstellt":"e","rueckgaengig":0},)"
             R"({"uid":"gift","sync_stand":"20270101000000000-gift","eintrag_uid":"gift8","datum":"2027-01-02",)"
             R"("erstellt":"e","rueckgaengig":7}]}})";

  auto a = neu("a");
  auto b = neu("b");
  ASSERT_TRUE(bis([&] { return b->json(verb::get, "/api/eintraege").size() == N + 1; }))
      << b->json(verb::get, "/api/eintraege").size();
  EXPECT_FALSE(b->finden("Gift 8").is_null()) << "the good row of the poisoned peer";
  for (auto* g : {a.get(), b.get()}) {
    ASSERT_TRUE(bis([&] { return g->status()["fehler"].is_string(); }));
    const std::string f = g->status()["fehler"];
    EXPECT_NE(f.find("Abgleich mit Riese: stand.json ist zu groß"), std::string::npos) << f;
    EXPECT_NE(f.find("Abgleich mit Gift: 8 Zeilen mit ungültigen Werten nicht übernommen"), std::string::npos) << f;
    EXPECT_EQ(offen_gezaehlt(*g), N + 1);
  }
  // The good entry of the poisoned peer can be postponed, completed and taken back (to the due
  // date its merged completion kept), twice over.
  const std::string gift = "/api/eintraege/" + std::to_string(b->finden("Gift 8")["id"].get<int64_t>());
  EXPECT_EQ(b->json(verb::post, gift + "/zurueckstellen", R"({"bis":"2099-01-01"})")["zurueckgestellt_bis"], "2099-01-01");
  EXPECT_EQ(b->json(verb::post, gift + "/erledigen", "{}")["status"], "erledigt");
  EXPECT_EQ(b->json(verb::post, gift + "/zuruecknehmen")["faellig"], "2027-01-05");
  EXPECT_EQ(b->json(verb::post, gift + "/zuruecknehmen")["faellig"], "2026-12-01");
  EXPECT_EQ(b->json(verb::post, gift + "/zurueckstellen", "{\"bis\":null}")["zurueckgestellt_bis"], nullptr);

  // A value stored before foreign values were checked.
  {
    auto roh = kh_server::db::Verbindung::roh_oeffnen(ordner / "b.db", false);
    ASSERT_TRUE(roh);
    ASSERT_TRUE(roh->ausfuehren("PRAGMA busy_timeout = 10000; UPDATE eintraege SET faellig = '17.12.2026', "
                                "iv_anzahl = 'abc' WHERE titel = 'Eintrag 7'"));
  }
  const int64_t id = b->finden("Eintrag 7")["id"];
  EXPECT_EQ(offen_gezaehlt(*b), N + 1);
  const std::string pfad = "/api/eintraege/" + std::to_string(id);
  EXPECT_EQ(b->json(verb::patch, pfad, R"({"faellig": "2027-03-01"})")["faellig"], "2027-03-01");
  EXPECT_EQ(b->anfrage(verb::delete_, pfad).status, 200u);
  EXPECT_EQ(b->json(verb::get, "/api/eintraege").size(), static_cast<std::size_t>(N));
}

// Seen through a running device: an older copy of its own snapshot put back is replaced by the
// current one, a peer whose clock runs an hour ahead is named, and (as root, which can hand files
// to another account) a device folder slipped in by another account is named and not merged, and
// a shared folder made by another account is not synced with at all.
TEST_F(SyncProzess, OldOwnSnapshotsSkewedClocksAndOtherAccounts) {
  auto a = neu("a");
  einen_lauf_abwarten(*a);
  const std::string ich = a->status()["geraet"];
  const fs::path eigen = sync / ich / "stand.json";
  fs::copy_file(eigen, ordner / "alt.json");
  a->json(verb::post, "/api/eintraege", R"({"titel": "Neuer als die Kopie"})");
  const auto aktuell = [&] {
    std::ifstream f(eigen);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    return text.find("Neuer als die Kopie") != std::string::npos;
  };
  ASSERT_TRUE(bis(aktuell));
  fs::copy_file(ordner / "alt.json", sync / ich / "zurueck");
  fs::rename(sync / ich / "zurueck", eigen);
  EXPECT_TRUE(bis(aktuell)) << "the old copy stays";

  const auto zeit = [](int64_t sekunden) {
    const std::time_t t = ::time(nullptr) + sekunden;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text);
  };
  fs::create_directories(sync / "schief");
  std::ofstream(sync / "schief" / "geraet.json")
      << R"({"id":"schief","name":"Schief","art":"mac","version":"1","zuletzt":")" + zeit(3690) + "\"}";
  const auto fehler_mit = [&](const Geraet& g, const std::string& teil) {
    const Json f = g.status()["fehler"];
    return f.is_string() && f.get<std::string>().find(teil) != std::string::npos;
  };
  EXPECT_TRUE(bis([&] { return fehler_mit(*a, "Die Uhr von „Schief“ geht etwa 1 Stunde vor"); }))
      << a->status().dump();
  // The own card tells the device ahead, which names its own clock from it; a device an hour behind
  // whose card says so is named here the same way.
  const auto voraus = [&]() -> Json {
    std::ifstream f(sync / ich / "geraet.json");
    const Json karte = Json::parse(f, nullptr, false);
    return karte.is_object() && karte.contains("voraus") ? karte["voraus"] : Json();
  };
  EXPECT_TRUE(bis([&] {
    const Json v = voraus();
    return v.is_object() && v.size() == 1 && v.contains("schief") && v["schief"] >= 60 && v["schief"] <= 62;
  })) << voraus().dump();
  fs::create_directories(sync / "hinten");
  std::ofstream(sync / "hinten" / "geraet.json")
      << R"({"id":"hinten","name":"Hinten","art":"mac","version":"1","zuletzt":")" + zeit(-3600) +
             R"(","voraus":{")" + ich + R"(":60}})";
  EXPECT_TRUE(bis([&] {
    return fehler_mit(*a, "Die Uhr dieses Geräts geht etwa 1 Stunde vor (oder die Uhr von „Hinten“ nach)");
  })) << a->status().dump();

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another account";
  const auto eingeschleust = [&](const fs::path& ziel) {
    const fs::path bau = ordner / "bau";
    fs::create_directories(bau);
    std::ofstream(bau / "stand.json")
        << R"({"geraet":"x","tabellen":{"eintraege":[{"uid":"x1","sync_stand":"20260101000000000-x",)"
           R"("titel":"Von fremdem Konto eingeschleust","erstellt":"e","geaendert":"g"}]}})";
    for (const fs::path& p : {bau, bau / "stand.json"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    fs::create_directories(ziel.parent_path());
    fs::rename(bau, ziel);
  };
  eingeschleust(sync / "eingeschleust");
  EXPECT_TRUE(bis([&] {
    return fehler_mit(*a, "Abgleich mit eingeschleust: Der Ordner „eingeschleust“ gehört einem anderen Benutzer "
                          "(65534) – nicht übernommen.");
  })) << a->status().dump();
  einen_lauf_abwarten(*a);
  EXPECT_TRUE(a->finden("Von fremdem Konto eingeschleust").is_null());

  // A shared folder another account made (and anyone may write to): nothing is synced there.
  const fs::path fremder_ordner = ordner / "fremder_sync";
  eingeschleust(fremder_ordner / "x");
  fs::permissions(fremder_ordner, fs::perms::all);
  ASSERT_EQ(::chown(fremder_ordner.c_str(), 65534, 65534), 0);
  Geraet c(ordner / "c.db", fremder_ordner);
  EXPECT_TRUE(bis([&] {
    return fehler_mit(c, "Der Ordner " + fremder_ordner.string() +
                             " gehört einem anderen Benutzer (65534) – dort wird nicht abgeglichen.");
  })) << c.status().dump();
  EXPECT_TRUE(c.finden("Von fremdem Konto eingeschleust").is_null());
  EXPECT_EQ(std::distance(fs::directory_iterator(fremder_ordner), fs::directory_iterator()), 1)
      << "nothing of this device is put there";
}

// A shared folder given through a symbolic link into a folder anyone may write to: the link's own
// path is safe, where it leads is not, and nothing is synced there.
TEST_F(SyncProzess, ASharedFolderThroughALinkIntoAnOpenFolderIsRefused) {
  const fs::path offen = ordner / "offen";
  fs::create_directories(offen / "sync");
  fs::permissions(offen, fs::perms::all);
  fs::create_directory_symlink(offen / "sync", ordner / "verweis");
  Geraet g(ordner / "g.db", ordner / "verweis");
  EXPECT_TRUE(kh_test::warten_bis(
      [&] {
        const Json f = g.status()["fehler"];
        return f.is_string() && f.get<std::string>() == "Der Ordner " + offen.string() +
                                                            " ist für andere Benutzer beschreibbar und hat kein "
                                                            "Sticky-Bit – dort wird nicht abgeglichen.";
      },
      std::chrono::seconds(90)))
      << g.status().dump();
  EXPECT_TRUE(fs::is_empty(offen / "sync")) << "nothing of this device is put there";
}

TEST_F(SyncProzess, OwnFolderLeftoversGoAndALinkIsRefused) {
  auto a = neu("a");
  einen_lauf_abwarten(*a);
  const std::string ich = a->status()["geraet"];
  const fs::path rest = sync / ich / "stand.tmp-q1W2e3";
  std::ofstream(rest) << "halb geschrieben";
  const timespec zeiten[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, rest.c_str(), zeiten, 0), 0);
  ASSERT_TRUE(bis([&] { return !fs::exists(rest); }));

  fs::create_directories(ordner / "anderswo");
  // The running device may write into its folder at any moment: try again until the link stands.
  ASSERT_TRUE(bis([&] {
    std::error_code f;
    fs::remove_all(sync / ich, f);
    fs::create_directory_symlink(ordner / "anderswo", sync / ich, f);
    return !f;
  }));
  ASSERT_TRUE(bis([&] {
    const Json f = a->status()["fehler"];
    return f.is_string() && f.get<std::string>().find("symbolische Verknüpfung") != std::string::npos;
  }));
  EXPECT_TRUE(fs::is_empty(ordner / "anderswo"));
  EXPECT_EQ(a->anfrage(verb::get, "/api/eintraege").status, 200u);
}

// The tree of the given titles on one device, from its four views: "title>parent:status" each,
// "title:fehlt" for one in none of them.
std::string baum(const Geraet& g, const std::vector<std::string>& titel) {
  std::map<int64_t, Json> alle;
  for (const char* ansicht : {"offen", "erledigt", "papierkorb", "pausiert"})
    for (const auto& e : g.json(verb::get, std::string("/api/eintraege?ansicht=") + ansicht)) alle[e["id"]] = e;
  std::string aus;
  for (const auto& t : titel) {
    std::string zeile = t + ":fehlt";
    for (const auto& [id, e] : alle) {
      if (e["titel"] != t) continue;
      std::string eltern = "-";
      if (e["eltern_id"].is_number()) {
        auto it = alle.find(e["eltern_id"].get<int64_t>());
        eltern = it == alle.end() ? "?" : it->second["titel"].get<std::string>();
      }
      zeile = t + ">" + eltern + ":" + e["status"].get<std::string>();
    }
    aus += (aus.empty() ? "" : " ") + zeile;
  }
  return aus;
}

std::string id_von(const Geraet& g, const std::string& titel) { return std::to_string(g.finden(titel)["id"].get<int64_t>()); }

// Crossing changes while neither device syncs: a move under a project the other device trashes,
// a final delete against a new sub-item, a loop, four levels. Both devices end equal, every entry
// stays visible and editable, and the moved entry survives the final delete of the project it
// was moved under.
TEST_F(SyncProzess, CrossingTreeChangesEndEqualAndEditable) {
  auto a = neu("a");
  auto b = neu("b");
  const auto anlegen = [&](const std::string& titel, const std::string& eltern = "") {
    const std::string koerper = eltern.empty() ? R"({"titel": ")" + titel + "\"}"
                                               : R"({"titel": ")" + titel + R"(", "eltern_id": )" + id_von(*a, eltern) + "}";
    a->json(verb::post, "/api/eintraege", koerper);
  };
  for (const char* t : {"Keller", "Regal aufbauen", "Garage", "Zyklus X", "Zyklus Y", "K1", "K3", "K4"}) anlegen(t);
  anlegen("Altes Regal", "Garage");
  anlegen("K2", "K1");
  ASSERT_TRUE(bis([&] { return !b->finden("Altes Regal").is_null() && !b->finden("K2").is_null(); }));
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": false})");

  const auto umhaengen = [](const Geraet& g, const std::string& titel, const std::string& eltern) {
    g.json(verb::patch, "/api/eintraege/" + id_von(g, titel), R"({"eltern_id": )" + id_von(g, eltern) + "}");
  };
  umhaengen(*a, "Regal aufbauen", "Keller");
  const std::string garage_a = id_von(*a, "Garage");
  a->json(verb::delete_, "/api/eintraege/" + garage_a);
  a->json(verb::delete_, "/api/eintraege/" + garage_a + "?endgueltig=true");
  umhaengen(*a, "Zyklus X", "Zyklus Y");
  umhaengen(*a, "K3", "K2");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // B's links are the later ones
  b->json(verb::delete_, "/api/eintraege/" + id_von(*b, "Keller"));
  b->json(verb::post, "/api/eintraege", R"({"titel": "Regal dübeln", "eltern_id": )" + id_von(*b, "Garage") + "}");
  umhaengen(*b, "Zyklus Y", "Zyklus X");
  umhaengen(*b, "K4", "K3");
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": true})");

  const std::vector<std::string> titel = {"Keller", "Regal aufbauen", "Garage", "Altes Regal", "Regal dübeln",
                                          "Zyklus X", "Zyklus Y", "K1", "K2", "K3", "K4"};
  const std::string erwartet =
      "Keller>-:geloescht Regal aufbauen>-:offen Garage:fehlt Altes Regal:fehlt Regal dübeln>-:offen "
      "Zyklus X>Zyklus Y:offen Zyklus Y>-:offen K1>-:offen K2>K1:offen K3>K2:offen K4>-:offen";
  EXPECT_TRUE(bis([&] { return baum(*a, titel) == erwartet && baum(*b, titel) == erwartet; }))
      << baum(*a, titel) << "\n" << baum(*b, titel);

  for (auto* g : {a.get(), b.get()})
    for (const char* t : {"Regal aufbauen", "Regal dübeln", "Zyklus X", "Zyklus Y", "K2", "K3", "K4"}) {
      const auto r = g->anfrage(verb::patch, "/api/eintraege/" + id_von(*g, t), R"({"beschreibung": "geprüft"})");
      EXPECT_EQ(r.status, 200u) << t << ": " << r.koerper;
    }
  EXPECT_EQ(b->anfrage(verb::post, "/api/eintraege", R"({"titel": "Neu unter K4", "eltern_id": )" + id_von(*b, "K4") + "}")
                .status,
            200u);

  b->json(verb::delete_, "/api/eintraege/" + id_von(*b, "Keller") + "?endgueltig=true");
  EXPECT_TRUE(bis([&] { return a->finden("Keller").is_null(); }));
  for (auto* g : {a.get(), b.get()})
    EXPECT_TRUE(bis([&] {
      const Json e = g->finden("Regal aufbauen");
      return e.is_object() && e["beschreibung"] == "geprüft";
    }));
}

// A's database for the crossing changes in a large merge: "Q", "P" and "X" first (so every merge
// order meets them early), then `n` entries (a fifth of them sub-items), then the entries the
// changes move, which every merge order meets late: "Unterpunkt X" under "Q", "C" under "P", "Y"
// under "X", "Z" under "Y", and "R", "W", "V" at the top. Written straight into the file.
void kreuzungs_datenbank(const fs::path& pfad, int n) {
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v) << v.fehler().kette();
  const auto eintrag = [](const std::string& titel, const std::string& eltern = "") {
    return "INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert) VALUES(lower(hex(randomblob(16))), '" +
           titel + "', " +
           (eltern.empty() ? "NULL" : "(SELECT id FROM eintraege WHERE titel = '" + eltern + "')") +
           ", '2026-12-01', '2026-12-01');";
  };
  std::string sql = "BEGIN;" + eintrag("Q") + eintrag("P") + eintrag("X");
  sql += "WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " + std::to_string(n) +
         ") INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert) SELECT lower(hex(randomblob(16))), 'Eintrag ' || i, "
         "CASE WHEN i % 5 = 0 THEN i + 2 END, "  // the entry before: ids count on from Q, P, X
         "'2026-12-01', '2026-12-01' FROM z;";
  for (const char* t : {"R", "W", "V"}) sql += eintrag(t);
  sql += eintrag("Unterpunkt X", "Q") + eintrag("C", "P") + eintrag("Y", "X") + eintrag("Z", "Y") + "COMMIT;";
  ASSERT_TRUE(v->ausfuehren(sql)) << v->letzter_fehler().kette();
}

// The crossing changes at a size where each merge runs in several parts, so a part may commit
// a parent's new row long before the row of the entry moved away from it (or under it). A moves
// "Unterpunkt X" out of "Q" and renames it, then trashes "Q"; B moves "C" from "P" into "R",
// then trashes "P"; B moves "Z" (in X>Y>Z) under "V", then "X" under "W". Both devices keep
// every edit and every move, and each moved entry stays editable.
TEST_F(SyncProzess, CrossingChangesInALargeMergeKeepEveryEditAndMove) {
  // Parts end by time: under AddressSanitizer each row takes longer, so fewer rows make as many.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int N = 4000;
#else
  constexpr int N = 12000;
#endif
  ASSERT_NO_FATAL_FAILURE(kreuzungs_datenbank(ordner / "a.db", N));
  auto a = neu("a");
  auto b = neu("b");
  ASSERT_TRUE(bis([&] { return !b->finden("Z").is_null(); }));
  for (auto* g : {a.get(), b.get()}) einen_lauf_abwarten(*g);
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": false})");

  const auto umhaengen = [](const Geraet& g, const std::string& titel, const std::string& eltern) {
    g.json(verb::patch, "/api/eintraege/" + id_von(g, titel), R"({"eltern_id": )" + id_von(g, eltern) + "}");
  };
  a->json(verb::patch, "/api/eintraege/" + id_von(*a, "Unterpunkt X"), R"({"eltern_id": null, "titel": "X neu, oben"})");
  a->json(verb::delete_, "/api/eintraege/" + id_von(*a, "Q"));
  umhaengen(*b, "C", "R");
  b->json(verb::delete_, "/api/eintraege/" + id_von(*b, "P"));
  umhaengen(*b, "Z", "V");
  umhaengen(*b, "X", "W");
  for (auto* g : {a.get(), b.get()}) g->json(verb::put, "/api/abgleich", R"({"ein": true})");

  const std::vector<std::string> titel = {"Q", "X neu, oben", "P", "C", "W", "X", "Y", "V", "Z"};
  const std::string erwartet =
      "Q>-:geloescht X neu, oben>-:offen P>-:geloescht C>R:offen W>-:offen X>W:offen Y>X:offen V>-:offen Z>V:offen";
  EXPECT_TRUE(bis([&] { return baum(*a, titel) == erwartet && baum(*b, titel) == erwartet; }))
      << baum(*a, titel) << "\n" << baum(*b, titel);
  for (int i = 0; i < 2; ++i)
    for (auto* g : {a.get(), b.get()}) einen_lauf_abwarten(*g);
  for (auto* g : {a.get(), b.get()}) {
    EXPECT_EQ(baum(*g, titel), erwartet) << "a further run keeps it";
    for (const char* t : {"X neu, oben", "C", "X", "Z"}) {
      const auto r = g->anfrage(verb::patch, "/api/eintraege/" + id_von(*g, t), R"({"beschreibung": "geprüft"})");
      EXPECT_EQ(r.status, 200u) << t << ": " << r.koerper;
    }
  }
}

// A's database for a merge cut off between its parts: "Dachboden" > "Alte Kiste", and "Projekt" >
// "Gruppe" with `n` sub-items "Posten i" under it, which B edits: each merge of B's snapshot
// writes "Neu auf B" (one level down) in its first part and the edited sub-items (two levels
// down) in the parts after.
void dachboden_datenbank(const fs::path& pfad, int n) {
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v) << v.fehler().kette();
  const auto eintrag = [](const std::string& titel, const std::string& eltern = "") {
    return "INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert) VALUES(lower(hex(randomblob(16))), '" +
           titel + "', " +
           (eltern.empty() ? "NULL" : "(SELECT id FROM eintraege WHERE titel = '" + eltern + "')") +
           ", '2026-12-01', '2026-12-01');";
  };
  ASSERT_TRUE(v->ausfuehren(
      "BEGIN;" + eintrag("Dachboden") + eintrag("Alte Kiste", "Dachboden") + eintrag("Projekt") +
      eintrag("Gruppe", "Projekt") + "WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " +
      std::to_string(n) +
      ") INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert) SELECT lower(hex(randomblob(16))), "
      "'Posten ' || i, (SELECT id FROM eintraege WHERE titel = 'Gruppe'), '2026-12-01', '2026-12-01' FROM z;"
      "COMMIT;"))
      << v->letzter_fehler().kette();
}

// A single number read from a database file beside the running process (none when it cannot be
// read right now).
std::optional<int64_t> zahl_in(const fs::path& db, const std::string& sql) {
  auto v = kh_server::db::Verbindung::roh_oeffnen(db, false);
  if (!v || !v->ausfuehren("PRAGMA busy_timeout = 1000")) return std::nullopt;
  auto w = v->erster_wert<int64_t>(sql);
  if (!w || !w.wert()) return std::nullopt;
  return *w.wert();
}

// A holds "Dachboden" > "Alte Kiste" and many sub-items; B took A over; sync paused on both. B
// adds "Neu auf B" under "Dachboden" and edits every sub-item, A moves "Dachboden" to the trash.
// A resumes sync and is ended by a signal (as quitting, logging out or a crash end it) while it
// merges B's snapshot in parts, after the part that wrote "Neu auf B". Started again, A judges the
// whole tree: "Neu auf B" comes to the top level, open and in a view on both devices, named there
// as information (not as an error), and it survives the final delete of "Dachboden"; every edit
// of B reaches A.
TEST_F(SyncProzess, AMergeEndedBetweenItsPartsIsJudgedWholeAfterTheRestart) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int N = 3000;
#else
  constexpr int N = 10000;
#endif
  struct Punkt {
    int signal;
    int geschrieben;  // sub-items the record of the merge holds when the signal is sent
  };
  for (const Punkt& p : {Punkt{SIGKILL, 0}, Punkt{SIGTERM, N / 3}, Punkt{SIGKILL, 2 * N / 3}}) {
    const std::string name = std::string(p.signal == SIGKILL ? "SIGKILL" : "SIGTERM") + " after " +
                             std::to_string(p.geschrieben) + " of " + std::to_string(N) + " rows";
    kh_test::TempOrdner fall;
    const fs::path a_db = fall / "a.db", b_db = fall / "b.db", ordner = fall / "sync";
    ASSERT_NO_FATAL_FAILURE(dachboden_datenbank(a_db, N));
    auto a = std::make_unique<Geraet>(a_db, ordner);
    Geraet b(b_db, ordner);
    ASSERT_TRUE(bis([&] { return zahl_in(b_db, "SELECT count(*) FROM eintraege") == N + 4; })) << name;
    for (int i = 0; i < 2; ++i)
      for (Geraet* g : {a.get(), &b}) einen_lauf_abwarten(*g);
    for (Geraet* g : {a.get(), &b}) g->json(verb::put, "/api/abgleich", R"({"ein": false})");

    b.json(verb::post, "/api/eintraege", R"({"titel": "Neu auf B", "eltern_id": )" + id_von(b, "Dachboden") + "}");
    {
      auto roh = kh_server::db::Verbindung::roh_oeffnen(b_db, false);
      ASSERT_TRUE(roh);
      ASSERT_TRUE(roh->ausfuehren("PRAGMA busy_timeout = 10000; UPDATE eintraege SET titel = titel || ' (B)' "
                                  "WHERE titel LIKE 'Posten %'"));
    }
    a->json(verb::delete_, "/api/eintraege/" + id_von(*a, "Dachboden"));
    b.json(verb::put, "/api/abgleich", R"({"ein": true})");
    einen_lauf_abwarten(b);

    a->json(verb::put, "/api/abgleich", R"({"ein": true})");
    const std::string satz = "SELECT count(*) FROM sync_unfertig WHERE art = 'v'";
    ASSERT_TRUE(kh_test::warten_bis([&] { return zahl_in(a_db, satz).value_or(-1) > p.geschrieben; },
                                    std::chrono::seconds(90), std::chrono::milliseconds(1)))
        << name << ": the merge was not seen between its parts";
    a->beenden(p.signal);
    a.reset();
    // A quit may still finish the merge while it shuts down; a crash never does.
    const bool abgebrochen = zahl_in(a_db, "SELECT count(*) FROM sync_meta WHERE schluessel LIKE 'unfertig:%'") == 1;
    if (p.signal == SIGKILL) {
      EXPECT_TRUE(abgebrochen) << name;
    }
    if (abgebrochen) {
      EXPECT_EQ(zahl_in(a_db, "SELECT count(*) FROM eintraege WHERE titel = 'Neu auf B' AND eltern_id IS NOT NULL"), 1)
          << name << ": the parts written stay";
    }

    a = std::make_unique<Geraet>(a_db, ordner);
    const auto oben = [](const Geraet& g) {
      const Json e = g.finden("Neu auf B");
      return e.is_object() && e["eltern_id"].is_null() && e["status"] == "offen";
    };
    EXPECT_TRUE(bis([&] { return oben(*a) && oben(b); })) << name << "\n" << a->finden("Neu auf B") << "\n"
                                                           << b.finden("Neu auf B");
    EXPECT_TRUE(bis([&] { return zahl_in(a_db, "SELECT count(*) FROM eintraege WHERE titel LIKE 'Posten % (B)'") == N; }))
        << name << ": every edit of B";
    // Named as information by B, and by A when its restart judged the tree (a notice of the run
    // before the end is not kept over a restart).
    for (Geraet* g : {a.get(), &b}) {
      const bool nennt = g == &b || abgebrochen;
      EXPECT_TRUE(bis([&] {
        const Json s = g->status();
        return s["fehler"].is_null() && s["aktiv"] == true &&
               (s["mitteilungen"].dump().find("„Neu auf B“") != std::string::npos) == nennt;
      })) << name << ": " << g->status().dump();
    }
    const auto offen = a->json(verb::get, "/api/eintraege?ansicht=offen");
    EXPECT_TRUE(std::any_of(offen.begin(), offen.end(), [](const Json& e) { return e["titel"] == "Neu auf B"; })) << name;

    a->json(verb::delete_, "/api/eintraege/" + id_von(*a, "Dachboden") + "?endgueltig=true");
    EXPECT_TRUE(bis([&] { return b.finden("Dachboden").is_null(); })) << name;
    for (Geraet* g : {a.get(), &b}) {
      einen_lauf_abwarten(*g);
      EXPECT_TRUE(oben(*g)) << name << ": kept when its former parent is deleted for good";
    }
  }
}

}  // namespace
