#include "db/verbindung.h"

#include <sqlite3.h>

#include "db/dateisperre.h"
#include "db/rueckschreiber.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace kh_server::db {

namespace {

Fehler engine_fehler(sqlite3* db, int rc) {
  Fehler f;
  f.art = Fehler::Art::Sqlite;
  f.code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's error may be stale when the code came from elsewhere (bind, reset).
  if (db && (f.code & 0xff) == (rc & 0xff)) {
    f.text = sqlite3_errmsg(db);
  } else {
    f.code = rc;
    f.text = sqlite3_errstr(rc);
  }
  return f;
}

// How long a close waits for another process's: its checkpoint waits at most the busy timeout.
constexpr std::chrono::milliseconds SCHLUSS_WARTEZEIT{10000};

Fehler geschlossen_fehler() {
  return Fehler{Fehler::Art::Sqlite, SQLITE_MISUSE, "Die Datenbank ist geschlossen", {}};
}

}  // namespace

// ---- Verbindung ----

// Statements wait here by their SQL text. The number of texts is bounded (all SQL is fixed text
// or built from fixed pieces, but a bound keeps a mistake from growing it), and so is the number
// of statements per text (more than one exists only while one is in use when another starts).
struct Verbindung::Vorrat {
  static constexpr std::size_t TEXTE = 256;
  static constexpr std::size_t JE_TEXT = 4;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  std::unordered_map<std::string, std::vector<detail::Wartend>, Hash, std::equal_to<>> texte;

  ~Vorrat() {
    for (auto& [text, liste] : texte)
      for (const detail::Wartend& w : liste) sqlite3_finalize(w.stmt);
  }
};

Verbindung::Verbindung(sqlite3* db) : db_(db), vorrat_(std::make_unique<Vorrat>()) {}

void Verbindung::schliessen() {
  // Its thread and connection end before this connection closes (the last one to close copies
  // the log back itself).
  rueckschreiber_.reset();
  vorrat_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

DbErgebnis<Verbindung> Verbindung::roh_oeffnen(const std::filesystem::path& pfad, bool anlegen) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (anlegen) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(pfad.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Fehler f = engine_fehler(db, rc);
    sqlite3_close_v2(db);
    return kh_core::fehlschlag(std::move(f));
  }
  sqlite3_extended_result_codes(db, 1);
  return Verbindung(db);
}

Verbindung::Verbindung(Verbindung&& andere) noexcept
    : db_(andere.db_),
      vorrat_(std::move(andere.vorrat_)),
      rueckschreiber_(std::move(andere.rueckschreiber_)) {
  andere.db_ = nullptr;
}

Verbindung& Verbindung::operator=(Verbindung&& andere) noexcept {
  if (this != &andere) {
    schliessen();
    db_ = andere.db_;
    vorrat_ = std::move(andere.vorrat_);
    rueckschreiber_ = std::move(andere.rueckschreiber_);
    andere.db_ = nullptr;
  }
  return *this;
}

Verbindung::~Verbindung() { schliessen(); }

DbErgebnis<void> Verbindung::abschliessen() {
  if (!db_) return kh_core::Ok{};
  // The copier's own connection goes first: only the last connection to close removes the log.
  rueckschreiber_.reset();
  vorrat_.reset();
  // Two processes closing at the same moment would each find the other still open and leave the
  // log to it. One after the other, the second finds the first gone and its close removes the
  // log. Without the lock (a folder where it cannot be made) the close goes on as before.
  std::optional<Dateisperre> nacheinander;
  if (const char* datei = sqlite3_db_filename(db_, "main"); datei && *datei)
    if (auto s = Dateisperre::nehmen(datei, SCHLUSS_WARTEZEIT)) nacheinander.emplace(std::move(s).wert());
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  Fehler f = rc == SQLITE_OK ? Fehler{} : engine_fehler(db_, rc);
  schliessen();
  // Another process (the standard-input agent) may keep the log open: the file is whole anyway.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return kh_core::fehlschlag(std::move(f));
  return kh_core::Ok{};
}

void Verbindung::im_hintergrund_zurueckschreiben() {
  if (rueckschreiber_ || !db_) return;
  const char* datei = sqlite3_db_filename(db_, "main");
  if (!datei || !*datei) return;
  rueckschreiber_ = std::make_unique<Rueckschreiber>(db_, datei);
}

DbErgebnis<Anweisung> Verbindung::anweisung(std::string_view sql) {
  if (!db_) return kh_core::fehlschlag(geschlossen_fehler());
  std::vector<detail::Wartend>* heimat = nullptr;
  if (vorrat_) {
    auto it = vorrat_->texte.find(sql);
    if (it != vorrat_->texte.end()) {
      heimat = &it->second;
      if (!heimat->empty()) {
        detail::Wartend wartend = heimat->back();
        heimat->pop_back();
        return Anweisung(db_, wartend, heimat);
      }
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &rest);
  if (rc != SQLITE_OK) return kh_core::fehlschlag(engine_fehler(db_, rc));
  Anweisung a(db_, detail::Wartend{stmt, {}}, nullptr);
  if (!stmt)
    return kh_core::fehlschlag(Fehler{Fehler::Art::Sqlite, SQLITE_MISUSE, "empty statement", {}});
  // Refuse a second statement in the text: only one would run.
  std::string_view uebrig = sql.substr(static_cast<std::size_t>(rest - sql.data()));
  if (!uebrig.empty()) {
    sqlite3_stmt* weiter = nullptr;
    const char* r2 = nullptr;
    int rc2 = sqlite3_prepare_v2(db_, uebrig.data(), static_cast<int>(uebrig.size()), &weiter, &r2);
    if (weiter) {
      sqlite3_finalize(weiter);
      return kh_core::fehlschlag(
          Fehler{Fehler::Art::Sqlite, SQLITE_MISUSE, "multiple statements provided", {}});
    }
    if (rc2 != SQLITE_OK) return kh_core::fehlschlag(engine_fehler(db_, rc2));
  }
  // Only a text that proved to be one statement is kept.
  if (!heimat && vorrat_ && vorrat_->texte.size() < Vorrat::TEXTE)
    heimat = &vorrat_->texte.try_emplace(std::string(sql)).first->second;
  a.heimat_ = heimat;
  return a;
}

DbErgebnis<void> Verbindung::ausfuehren(std::string_view sql) {
  // A text without ';' is one statement (SAVEPOINT, RELEASE, BEGIN, COMMIT around each change):
  // it is kept like any other rather than parsed again on every call. A text that does not
  // prepare takes the general road below, which reports it as before.
  if (sql.find(';') == std::string_view::npos) {
    if (auto a = anweisung(sql)) return a->ausfuehren();
  }
  if (!db_) return kh_core::fehlschlag(geschlossen_fehler());
  std::string text(sql);
  char* meldung = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &meldung);
  if (rc != SQLITE_OK) {
    Fehler f;
    f.art = Fehler::Art::Sqlite;
    f.code = sqlite3_extended_errcode(db_);
    f.text = meldung ? meldung : sqlite3_errstr(rc);
    sqlite3_free(meldung);
    return kh_core::fehlschlag(std::move(f));
  }
  return kh_core::Ok{};
}

int64_t Verbindung::letzte_id() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int64_t Verbindung::aenderungen() const { return db_ ? sqlite3_changes64(db_) : 0; }

DbErgebnis<Datenstand> Verbindung::datenstand() {
  auto a = anweisung("PRAGMA data_version");
  KH_TRY(a);
  auto s = a->schritt();
  KH_TRY(s);
  auto version = a->spalte<int64_t>(0);
  KH_TRY(version);
  return Datenstand{version.wert(), sqlite3_total_changes64(db_)};
}
bool Verbindung::in_transaktion() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Fehler Verbindung::letzter_fehler() const {
  return Fehler{Fehler::Art::Sqlite, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), {}};
}

// ---- Anweisung ----

Anweisung::Anweisung(Anweisung&& andere) noexcept
    : db_(andere.db_),
      stmt_(andere.stmt_),
      heimat_(andere.heimat_),
      geprueft_(andere.geprueft_),
      bindefehler_(std::move(andere.bindefehler_)) {
  andere.stmt_ = nullptr;
}

Anweisung& Anweisung::operator=(Anweisung&& andere) noexcept {
  if (this != &andere) {
    freigeben();
    db_ = andere.db_;
    stmt_ = andere.stmt_;
    heimat_ = andere.heimat_;
    geprueft_ = andere.geprueft_;
    bindefehler_ = std::move(andere.bindefehler_);
    andere.stmt_ = nullptr;
  }
  return *this;
}

// Back to the connection, reset and without bindings, or finalized when it is not kept.
void Anweisung::freigeben() {
  if (!stmt_) return;
  if (heimat_ && heimat_->size() < Verbindung::Vorrat::JE_TEXT) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    heimat_->push_back(detail::Wartend{stmt_, geprueft_});
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Anweisung::~Anweisung() { freigeben(); }

void Anweisung::binde_ergebnis(int rc) {
  if (rc != SQLITE_OK && !bindefehler_) {
    Fehler f;
    f.art = Fehler::Art::Sqlite;
    f.code = rc;
    f.text = sqlite3_errstr(rc);
    if (rc == SQLITE_RANGE) f.text = "bind parameter out of range";
    bindefehler_ = std::move(f);
  }
}

void Anweisung::binde_null(int index) { binde_ergebnis(sqlite3_bind_null(stmt_, index)); }
void Anweisung::binde_int(int index, int64_t wert) {
  binde_ergebnis(sqlite3_bind_int64(stmt_, index, wert));
}
void Anweisung::binde_double(int index, double wert) {
  binde_ergebnis(sqlite3_bind_double(stmt_, index, wert));
}
void Anweisung::binde_text(int index, std::string_view wert) {
  binde_ergebnis(sqlite3_bind_text64(stmt_, index, wert.data(), wert.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8));
}

DbErgebnis<bool> Anweisung::schritt() {
  if (bindefehler_) return kh_core::fehlschlag(*bindefehler_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fehler f = engine_fehler(db_, rc);
  sqlite3_reset(stmt_);
  return kh_core::fehlschlag(std::move(f));
}

DbErgebnis<void> Anweisung::ausfuehren() {
  for (;;) {
    auto r = schritt();
    KH_TRY(r);
    if (!r.wert()) return kh_core::Ok{};
  }
}

void Anweisung::zuruecksetzen() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bindefehler_.reset();
}

DbErgebnis<void> Anweisung::spalten_vergleichen(Spaltennamen namen) const {
  const auto zahl = static_cast<std::size_t>(spalten_zahl());
  if (zahl < namen.size())
    return kh_core::fehlschlag(Fehler{Fehler::Art::Fehlt, 0,
                                      "the statement has " + std::to_string(zahl) +
                                          " columns, the reader expects " +
                                          std::to_string(namen.size()),
                                      {}});
  for (std::size_t i = 0; i < namen.size(); ++i) {
    const std::string_view name = spalten_name(static_cast<int>(i));
    if (name != namen[i])
      return kh_core::fehlschlag(Fehler{Fehler::Art::Fehlt, 0,
                                        "column " + std::to_string(i) + " is `" +
                                            std::string(name) + "`, the reader expects `" +
                                            std::string(namen[i]) + "`",
                                        {}});
  }
  geprueft_ = namen;
  return kh_core::Ok{};
}

int Anweisung::spalten_zahl() const { return sqlite3_column_count(stmt_); }

std::optional<int> Anweisung::spalten_index(std::string_view name) const {
  int n = spalten_zahl();
  for (int i = 0; i < n; ++i) {
    const char* s = sqlite3_column_name(stmt_, i);
    if (s && name == s) return i;
  }
  return std::nullopt;
}

std::string_view Anweisung::spalten_name(int index) const {
  const char* s = sqlite3_column_name(stmt_, index);
  return s ? std::string_view(s) : std::string_view();
}

bool Anweisung::ist_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

Fehler Anweisung::spalten_fehler(int index, Fehler::Art art, std::string beschreibung) const {
  std::string name(spalten_name(index));
  Fehler f;
  f.art = art;
  f.code = 0;
  f.text = "column " + std::to_string(index) + (name.empty() ? "" : " `" + name + "`") + ": " +
           beschreibung;
  return f;
}

namespace {
const char* klasse(int typ) {
  switch (typ) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

DbErgebnis<int64_t> Anweisung::lese_int(int index) const {
  int typ = sqlite3_column_type(stmt_, index);
  if (typ != SQLITE_INTEGER)
    return kh_core::fehlschlag(spalten_fehler(
        index, Fehler::Art::Typ, std::string("invalid type ") + klasse(typ) + ", expected Integer"));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

DbErgebnis<double> Anweisung::lese_double(int index) const {
  int typ = sqlite3_column_type(stmt_, index);
  if (typ == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
  if (typ == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return kh_core::fehlschlag(spalten_fehler(
      index, Fehler::Art::Typ, std::string("invalid type ") + klasse(typ) + ", expected Real"));
}

DbErgebnis<std::string> Anweisung::lese_text(int index) const {
  int typ = sqlite3_column_type(stmt_, index);
  if (typ != SQLITE_TEXT)
    return kh_core::fehlschlag(spalten_fehler(
        index, Fehler::Art::Typ, std::string("invalid type ") + klasse(typ) + ", expected Text"));
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

DbErgebnis<kh_core::Datum> Anweisung::lese_datum(int index) const {
  auto t = lese_text(index);
  KH_TRY(t);
  auto d = kh_core::Datum::lesen(t.wert());
  if (!d)
    return kh_core::fehlschlag(
        spalten_fehler(index, Fehler::Art::Wert, "not a date: \"" + t.wert() + "\""));
  return *d;
}

int Anweisung::parameter_nummer(const char* name) const {
  return sqlite3_bind_parameter_index(stmt_, name);
}

}  // namespace kh_server::db
