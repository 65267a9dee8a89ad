// Sync runs end to end (durchlauf_in against a real folder and database file):
//   VollerAbgleich/n     a foreign snapshot of n entries, 2n completions and n/2 tombstones
//                        merged into an empty database (plus writing this device's own snapshot,
//                        as a run does);
//   Einlesen/n           the merge alone: the file read as a stream and merged into an empty
//                        database;
//   UnveraenderterLauf/n the next run with nothing changed anywhere: it holds the database lock
//                        for its whole time, reads no foreign snapshot and writes no file;
//   Kreuzung/n           two devices of n entries with crossing tree changes (a sub-item moved
//                        out of its project and renamed, then the project trashed; a sub-item
//                        moved into another project, then its old one trashed; a deep sub-item
//                        moved elsewhere, then its top entry moved under another), each merging
//                        the other's snapshot in parts of 100 ms: erhalten is 1 when every edit
//                        and move is kept on both, umgehaengt counts the entries moved;
//   Kette/n              a peer's chain of n entries, each under the next, merged in parts.
// VollerAbgleich, Kreuzung and Kette report the longest hold of the connection by one part
// (laengste_sperre_ms: how long a request waits at worst) and the number of parts.
// Floors measured in the same program: reading the foreign file and parsing it with
// nlohmann::json::parse (Boden_JsonParse), and listing the shared folder with one stat per file.
// Peak memory: the growth of the process's resident high-water mark during the run over its
// resident size before it (reset through /proc/self/clear_refs), as zuwachs_MiB, and that growth
// as a multiple of the file's size (zuwachs_je_datei).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "sync/durchlauf.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kh_server::sync;

fs::path temp_ordner() {
  std::string muster = (fs::temp_directory_path() / "merivo-sync-bench-XXXXXX").string();
  return fs::path(::mkdtemp(muster.data()));
}

void fehler(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// A shared folder holding one foreign device's snapshot of n entries (made once per n).
struct Quelle {
  fs::path ordner;
  fs::path datei;
};
const Quelle& quelle(int n) {
  static std::map<int, Quelle> alle;
  auto it = alle.find(n);
  if (it != alle.end()) return it->second;
  Quelle q;
  const fs::path basis = temp_ordner();
  auto v = bench_db_anlegen(basis / "quelle.db", n);
  if (!v.ausfuehren("WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " +
                    std::to_string(n / 2) +
                    ") INSERT INTO sync_geloescht(uid, tabelle, stand) SELECT lower(hex(randomblob(16))), "
                    "'eintraege', '20261201120000000-aaaaaaaaaaaa' FROM z"))
    fehler("Grabsteine");
  auto stand = sync::stand_bytes(v);
  if (!stand) fehler(stand.fehler().kette());
  q.ordner = basis / "sync";
  q.datei = q.ordner / "aaaaaaaaaaaa" / "stand.json";
  fs::create_directories(q.datei.parent_path());
  std::ofstream(q.datei, std::ios::binary) << stand.wert();
  return alle.emplace(n, q).first->second;
}

double status_mib(const char* feld) {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind(feld, 0) == 0) return std::stod(zeile.substr(std::string_view(feld).size())) / 1024.0;
  return 0;
}
double spitze_mib() { return status_mib("VmHWM:"); }
// Resets the high-water mark; the resident size it starts from.
double spitze_zuruecksetzen() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS:");
}
double datei_mib(const Quelle& q) { return static_cast<double>(fs::file_size(q.datei)) / (1024.0 * 1024.0); }

// The empty databases the merges go into, one per iteration in a folder of their own, and the
// largest growth of the resident peak during a merge.
class Ziele {
 public:
  Ziele() : ordner_(temp_ordner()) {}
  ~Ziele() { fs::remove_all(ordner_); }
  Ziele(const Ziele&) = delete;
  Ziele& operator=(const Ziele&) = delete;

  // A fresh empty database; the peak is reset once it is open.
  kh_server::db::Verbindung naechstes() {
    auto v = kh_server::db::oeffnen(ordner_ / ("ziel" + std::to_string(nr_++) + ".db"));
    if (!v) fehler(v.fehler().kette());
    basis_ = spitze_zuruecksetzen();
    return std::move(v).wert();
  }
  // After a merge: how far the peak grew over the resident size before it.
  void messen() {
    zuwachs_ = std::max(zuwachs_, spitze_mib() - basis_);
    spitze_ = std::max(spitze_, spitze_mib());
  }
  void melden(benchmark::State& state, const Quelle& q) const {
    state.counters["zuwachs_MiB"] = zuwachs_;
    state.counters["spitze_MiB"] = spitze_;
    state.counters["zuwachs_je_datei"] = zuwachs_ / datei_mib(q);
  }

 private:
  fs::path ordner_;
  int nr_ = 0;
  double basis_ = 0;
  double zuwachs_ = 0;
  double spitze_ = 0;  // the process's resident high-water mark after a merge
};

// Hands out the connection as the sync thread does, one hold per call, and keeps the longest.
struct Sperre {
  double laengste_ms = 0;
  int teile = 0;
  std::function<void(const std::function<void(kh_server::db::Verbindung&)>&)> mit(kh_server::db::Verbindung& v) {
    return [this, &v](const std::function<void(kh_server::db::Verbindung&)>& arbeit) {
      const auto anfang = std::chrono::steady_clock::now();
      arbeit(v);
      const std::chrono::duration<double, std::milli> dauer = std::chrono::steady_clock::now() - anfang;
      laengste_ms = std::max(laengste_ms, dauer.count());
      ++teile;
    };
  }
  void melden(benchmark::State& state, int laeufe) const {
    state.counters["laengste_sperre_ms"] = laengste_ms;
    state.counters["teile"] = static_cast<double>(teile) / std::max(laeufe, 1);
  }
};

void VollerAbgleich(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const sync::Ort ort = sync::Ort::fest(q.ordner, "Bench", "test");
  Ziele ziele;
  Sperre sperre;
  int laeufe = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sync::Gedaechtnis g;
    sync::Zustand z;
    auto v = ziele.naechstes();
    ++laeufe;
    state.ResumeTiming();
    auto r = sync::durchlauf(sperre.mit(v), ort.ordner_finden(), ort, g, z);
    state.PauseTiming();
    ziele.messen();
    if (!r || r.wert() == 0) fehler("Abgleich: " + (r ? std::string("nichts übernommen") : r.fehler().text));
    if (z.fehler) fehler("Abgleich: " + *z.fehler);
    fs::remove_all(q.ordner / z.geraet);
    state.ResumeTiming();
  }
  state.counters["datei_MiB"] = datei_mib(q);
  ziele.melden(state, q);
  sperre.melden(state, laeufe);
}
BENCHMARK(VollerAbgleich)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void Einlesen(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  Ziele ziele;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = ziele.naechstes();
    state.ResumeTiming();
    {
      auto s = sync::fremdstand_lesen(q.datei);
      if (!s) fehler("unlesbar: " + s.fehler().text);
      auto e = sync::einlesen(v, s.wert());
      if (!e || e->zahl == 0 || e->abgelehnt != 0) fehler("Einlesen");
    }
    state.PauseTiming();
    ziele.messen();
    state.ResumeTiming();
  }
  ziele.melden(state, q);
}
BENCHMARK(Einlesen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same snapshot merged again into the database that holds it already (a peer's file that
// changed in a few rows costs about this): every row loses by its stamp, and the entry tree is
// checked once at the end.
void EinlesenUnveraendert(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const fs::path ordner = temp_ordner();
  auto v = kh_server::db::oeffnen(ordner / "ziel.db");
  if (!v) fehler(v.fehler().kette());
  auto s = sync::fremdstand_lesen(q.datei);
  if (!s) fehler("unlesbar: " + s.fehler().text);
  if (!sync::einlesen(v.wert(), s.wert())) fehler("erstes Einlesen");
  for (auto _ : state) {
    auto e = sync::einlesen(v.wert(), s.wert());
    if (!e || e->zahl != 0) fehler("Einlesen");
  }
  fs::remove_all(ordner);
}
BENCHMARK(EinlesenUnveraendert)->Arg(10000)->Unit(benchmark::kMillisecond);

// The stream reader alone, without the database.
void NurLesen(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = sync::fremdstand_lesen(q.datei);
    if (!s) fehler("unlesbar");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(NurLesen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void UnveraenderterLauf(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const fs::path ordner = temp_ordner();
  const sync::Ort ort = sync::Ort::fest(q.ordner, "Bench", "test");
  auto v = kh_server::db::oeffnen(ordner / "ziel.db");
  if (!v) fehler(v.fehler().kette());
  sync::Gedaechtnis g;
  sync::Zustand z;
  if (!sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z)) fehler("erster Lauf");
  const auto vorher = fs::last_write_time(q.ordner / z.geraet / "stand.json");
  for (auto _ : state) {
    auto r = sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z);
    if (!r || r.wert() != 0) fehler("unveränderter Lauf");
  }
  if (fs::last_write_time(q.ordner / z.geraet / "stand.json") != vorher) fehler("Stand neu geschrieben");
  fs::remove_all(q.ordner / z.geraet);
  fs::remove_all(ordner);
}
BENCHMARK(UnveraenderterLauf)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One row of a query as texts joined by ","; "" when there is none.
std::string zeile(kh_server::db::Verbindung& v, const std::string& sql) {
  auto a = v.anweisung(sql);
  if (!a) fehler(a.fehler().kette());
  auto s = a->schritt();
  if (!s) fehler(s.fehler().kette());
  if (!s.wert()) return "";
  std::string aus;
  for (int i = 0; i < a->spalten_zahl(); ++i) {
    const auto* t = sqlite3_column_text(a->roh(), i);
    aus += (i ? "," : "") + std::string(t ? reinterpret_cast<const char*>(t) : "-");
  }
  return aus;
}
void sql(kh_server::db::Verbindung& v, const std::string& text) {
  auto r = v.ausfuehren(text);
  if (!r) fehler(text + ": " + r.fehler().kette());
}
std::string id_von(const std::string& uid) { return "(SELECT id FROM eintraege WHERE uid = '" + uid + "')"; }

// The other device's snapshot merged in parts of 100 ms; the entries moved.
uint64_t teilweise(kh_server::db::Verbindung& in, kh_server::db::Verbindung& von, Sperre& sperre) {
  auto text = sync::stand_bytes(von);
  if (!text) fehler(text.fehler().kette());
  auto s = sync::fremdstand_aus_text(text.wert());
  if (!s) fehler("unlesbar");
  auto e = sync::einlesen_in_teilen(sperre.mit(in), s.wert(), std::chrono::milliseconds(100));
  if (!e) fehler(e.fehler().kette());
  return e->umgehaengt;
}

void Kreuzung(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path ordner = temp_ordner();
  bench_db_anlegen(ordner / "basis.db", n);
  Sperre sperre;
  int laeufe = 0;
  bool erhalten = true;
  uint64_t umgehaengt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(ordner / "basis.db", ordner / "a.db", fs::copy_options::overwrite_existing);
    fs::copy_file(ordner / "basis.db", ordner / "b.db", fs::copy_options::overwrite_existing);
    auto a = kh_server::db::oeffnen(ordner / "a.db");
    auto b = kh_server::db::oeffnen(ordner / "b.db");
    if (!a || !b) fehler("öffnen");
    sql(b.wert(), "UPDATE sync_meta SET wert = 'bbbbbbbbbbbb' WHERE schluessel = 'geraet'");
    // A sub-item of an open project, the two as far apart in the snapshot as can be.
    const std::string offen = "e.status = 'offen' AND p.status = 'offen' AND p.eltern_id IS NULL";
    const std::string eins = zeile(a.wert(), "SELECT e.uid, p.uid FROM eintraege e JOIN eintraege p ON p.id = e.eltern_id "
                                             "WHERE " + offen + " ORDER BY e.id - p.id DESC LIMIT 1");
    const std::string x1 = eins.substr(0, eins.find(',')), q1 = eins.substr(eins.find(',') + 1);
    const std::string zwei = zeile(a.wert(), "SELECT e.uid, p.uid, (SELECT uid FROM eintraege WHERE eltern_id IS NULL "
                                             "AND status = 'offen' AND id > p.id AND uid <> '" + q1 + "' ORDER BY id LIMIT 1) "
                                             "FROM eintraege e JOIN eintraege p ON p.id = e.eltern_id WHERE " + offen +
                                             " AND p.uid <> '" + q1 + "' AND e.uid <> '" + x1 +
                                             "' ORDER BY e.id - p.id DESC LIMIT 1");
    const std::string c2 = zwei.substr(0, zwei.find(',')), rest = zwei.substr(zwei.find(',') + 1);
    const std::string p2 = rest.substr(0, rest.find(',')), q2 = rest.substr(rest.find(',') + 1);
    // X > Y > Z with X at the top and Z its only entry two levels down, W another open top entry
    // without sub-items, V an open sub-item elsewhere.
    const std::string drei = zeile(a.wert(),
        "SELECT x.uid, y.uid, z.uid FROM eintraege z JOIN eintraege y ON y.id = z.eltern_id JOIN eintraege x ON "
        "x.id = y.eltern_id WHERE x.eltern_id IS NULL AND x.status = 'offen' AND y.status = 'offen' AND z.status = "
        "'offen' AND x.uid NOT IN ('" + q1 + "', '" + p2 + "', '" + q2 + "') AND (SELECT count(*) FROM eintraege g "
        "JOIN eintraege c ON c.id = g.eltern_id WHERE c.eltern_id = x.id) = 1 ORDER BY x.id LIMIT 1");
    const std::string x3 = drei.substr(0, drei.find(',')), yz = drei.substr(drei.find(',') + 1);
    const std::string y3 = yz.substr(0, yz.find(',')), z3 = yz.substr(yz.find(',') + 1);
    const std::string w3 = zeile(a.wert(), "SELECT uid FROM eintraege WHERE eltern_id IS NULL AND status = 'offen' AND "
                                           "uid NOT IN ('" + q1 + "', '" + p2 + "', '" + q2 + "', '" + x3 + "') AND "
                                           "NOT EXISTS (SELECT 1 FROM eintraege k WHERE k.eltern_id = eintraege.id) "
                                           "ORDER BY id DESC LIMIT 1");
    const std::string v3 = zeile(a.wert(), "SELECT e.uid FROM eintraege e JOIN eintraege p ON p.id = e.eltern_id WHERE " +
                                           offen + " AND p.uid NOT IN ('" + q1 + "', '" + p2 + "', '" + q2 + "', '" + x3 +
                                           "', '" + w3 + "') ORDER BY e.id DESC LIMIT 1");
    if (x1.empty() || c2.empty() || q2.empty() || z3.empty() || w3.empty() || v3.empty()) fehler("kein Fall gefunden");
    // Edits with the stamps the triggers give, as the store makes them.
    sql(a.wert(), "UPDATE eintraege SET eltern_id = NULL, titel = 'X neu, oben' WHERE uid = '" + x1 + "'");
    sql(a.wert(), "UPDATE eintraege SET status_vorher = status, status = 'geloescht', geloescht_am = 'x' WHERE uid = '" +
                      q1 + "'");
    sql(b.wert(), "UPDATE eintraege SET eltern_id = " + id_von(q2) + " WHERE uid = '" + c2 + "'");
    sql(b.wert(), "UPDATE eintraege SET status_vorher = status, status = 'geloescht', geloescht_am = 'x' WHERE uid = '" +
                      p2 + "'");
    sql(b.wert(), "UPDATE eintraege SET eltern_id = " + id_von(v3) + " WHERE uid = '" + z3 + "'");
    sql(b.wert(), "UPDATE eintraege SET eltern_id = " + id_von(w3) + " WHERE uid = '" + x3 + "'");
    ++laeufe;
    state.ResumeTiming();
    umgehaengt += teilweise(a.wert(), b.wert(), sperre);
    umgehaengt += teilweise(b.wert(), a.wert(), sperre);
    state.PauseTiming();
    const std::string erwartet = "X neu, oben,-," + q2 + "," + w3 + "," + x3 + "," + v3;
    for (auto* v : {&a.wert(), &b.wert()}) {
      const std::string ist = zeile(*v, "SELECT (SELECT titel || ',' || coalesce(eltern_id, '-') FROM eintraege WHERE uid = '" +
                                            x1 + "'), (SELECT p.uid FROM eintraege e JOIN eintraege p ON p.id = e.eltern_id "
                                            "WHERE e.uid = '" + c2 + "'), (SELECT p.uid FROM eintraege e JOIN eintraege p ON "
                                            "p.id = e.eltern_id WHERE e.uid = '" + x3 + "'), (SELECT p.uid FROM eintraege e "
                                            "JOIN eintraege p ON p.id = e.eltern_id WHERE e.uid = '" + y3 + "'), (SELECT "
                                            "p.uid FROM eintraege e JOIN eintraege p ON p.id = e.eltern_id WHERE e.uid = '" +
                                            z3 + "')");
      erhalten = erhalten && ist == erwartet;
      if (ist != erwartet) std::fprintf(stderr, "Kreuzung: %s statt %s\n", ist.c_str(), erwartet.c_str());
    }
    state.ResumeTiming();
  }
  state.counters["erhalten"] = erhalten ? 1 : 0;
  state.counters["umgehaengt"] = static_cast<double>(umgehaengt) / std::max(laeufe, 1);
  sperre.melden(state, laeufe);
  fs::remove_all(ordner);
}
BENCHMARK(Kreuzung)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);

void Kette(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string zeilen;
  for (int i = 0; i < n; ++i) {
    const std::string nr = std::to_string(i);
    zeilen += std::string(i ? "," : "") + R"({"uid":"k)" + nr + R"(","sync_stand":"20260101000000001-kkkkkkkkkkkk",)" +
              R"("titel":"Glied )" + nr + R"(","erstellt":"e","geaendert":"g")" +
              (i + 1 < n ? R"(,"eltern_uid":"k)" + std::to_string(i + 1) + "\"" : std::string()) + "}";
  }
  auto s = sync::fremdstand_aus_text(R"({"geraet":"kkkkkkkkkkkk","tabellen":{"eintraege":[)" + zeilen + "]}}");
  if (!s) fehler("unlesbar");
  Ziele ziele;
  Sperre sperre;
  int laeufe = 0;
  uint64_t umgehaengt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = ziele.naechstes();
    ++laeufe;
    state.ResumeTiming();
    auto e = sync::einlesen_in_teilen(sperre.mit(v), s.wert(), std::chrono::milliseconds(100));
    if (!e) fehler(e.fehler().kette());
    umgehaengt += e->umgehaengt;
  }
  state.counters["umgehaengt"] = static_cast<double>(umgehaengt) / std::max(laeufe, 1);
  sperre.melden(state, laeufe);
}
BENCHMARK(Kette)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: the same file read and parsed by nlohmann::json::parse into a JSON tree.
void Boden_JsonParse(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ifstream f(q.datei, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    auto w = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(Boden_JsonParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Part of every full run: building and encoding this device's own snapshot of n entries.
void EigenerStand(benchmark::State& state) {
  const fs::path ordner = temp_ordner();
  auto v = bench_db_anlegen(ordner / "eigen.db", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto stand = sync::stand_bytes(v);
    if (!stand) fehler(stand.fehler().kette());
    benchmark::DoNotOptimize(stand);
  }
  fs::remove_all(ordner);
}
BENCHMARK(EigenerStand)->Arg(10000)->Unit(benchmark::kMillisecond);

void Boden_OrdnerListe(benchmark::State& state) {
  const Quelle& q = quelle(10000);
  for (auto _ : state) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(q.ordner)) {
      struct stat st {};
      n += ::stat((e.path() / "stand.json").c_str(), &st) == 0;
      n += ::stat((e.path() / "geraet.json").c_str(), &st) == 0;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(Boden_OrdnerListe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
