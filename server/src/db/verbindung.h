// Thin RAII layer over the SQLite C API: one connection (`Verbindung`) and its prepared
// statements (`Anweisung`). Every value from outside is bound as a parameter; SQL text is built
// only from fixed pieces.
//
// Threading: a Verbindung and its statements are used by one thread at a time (the server keeps
// its one connection behind a mutex). An Anweisung must not outlive its Verbindung.
//
// Prepared statements are kept: when an Anweisung ends, its statement is reset, its bindings
// cleared, and it waits in the connection for the next `anweisung` with the same text, so hot
// paths do not parse and plan the same SQL again on every call.
//
// Rows are read with `fuer_jede_zeile`, which steps, hands each row to a function and returns
// the first error (of a step or of the function) as its result. A reader that reads columns by
// position names the columns it expects (`Spaltennamen`); they are checked against the statement
// once per prepared statement, in every build, and a mismatch is an error value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/fehler.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/ergebnis.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kh_server::db {

template <class T>
using DbErgebnis = kh_core::Ergebnis<T, Fehler>;

class Anweisung;
class Rueckschreiber;

// Whether T is a std::optional, and of what (`innen`): optional columns and parameters are NULL
// when empty.
template <class T>
struct ist_optional : std::false_type {};
template <class T>
struct ist_optional<std::optional<T>> : std::true_type {
  using innen = T;
};

// The result names a reader that reads by position expects, position by position, at the start
// of a statement's result. Give them as a constant with static storage: a statement that passed
// a check is marked with the list's address and not checked against the same list again.
using Spaltennamen = std::span<const std::string_view>;

namespace detail {
// A kept statement and the name list it last passed.
struct Wartend {
  sqlite3_stmt* stmt = nullptr;
  Spaltennamen geprueft;
};

// What fuer_jede_zeile returns for a row function returning R (see there).
template <class R>
struct Zeilenlauf {
  static_assert(std::is_void_v<R>, "a row function returns void or an Ergebnis of void or bool");
  using typ = kh_core::Ergebnis<void, Fehler>;
  static constexpr bool mit_halt = false;
};
template <class T, class E>
struct Zeilenlauf<kh_core::Ergebnis<T, E>> {
  static_assert(std::is_void_v<T> || std::is_same_v<T, bool>,
                "a row function returns void or an Ergebnis of void or bool");
  static_assert(std::is_constructible_v<E, Fehler>, "the row function's error must take a db::Fehler");
  using typ = kh_core::Ergebnis<T, E>;
  static constexpr bool mit_halt = std::is_same_v<T, bool>;
};
}  // namespace detail

// What tells a connection that the database may have changed: SQLite's data version, which
// moves with every commit of another connection, and the rows changed through this connection.
struct Datenstand {
  int64_t version = 0;      // PRAGMA data_version
  int64_t aenderungen = 0;  // rows changed through this connection since it opened
  bool operator==(const Datenstand&) const = default;
};

class Verbindung {
 public:
  // Opens (and with `anlegen` creates) the file, without any further set-up; use db::oeffnen for
  // a configured and migrated connection.
  static DbErgebnis<Verbindung> roh_oeffnen(const std::filesystem::path& pfad, bool anlegen = true);

  Verbindung(Verbindung&& andere) noexcept;
  Verbindung& operator=(Verbindung&& andere) noexcept;
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;
  ~Verbindung();

  // Prepares one statement (text after it, other than white space or comments, is refused).
  DbErgebnis<Anweisung> anweisung(std::string_view sql);
  // Runs fixed SQL text that may hold several statements; never for text holding user input.
  DbErgebnis<void> ausfuehren(std::string_view sql);
  // Prepares one statement, binds `werte` to parameters 1, 2, ... and runs it to its end (for
  // statements whose rows are not needed).
  template <class... T>
  DbErgebnis<void> ausfuehren_mit(std::string_view sql, const T&... werte);
  // Prepares one statement, binds `werte` to parameters 1, 2, ... and reads the first column of
  // its first row as T; none when there is no row.
  template <class T, class... W>
  DbErgebnis<std::optional<T>> erster_wert(std::string_view sql, const W&... werte);

  int64_t letzte_id() const;     // rowid of the last successful INSERT
  int64_t aenderungen() const;   // rows changed by the last INSERT/UPDATE/DELETE
  bool in_transaktion() const;   // false in autocommit mode
  DbErgebnis<Datenstand> datenstand();
  // The connection's current error (after a failed call).
  Fehler letzter_fehler() const;

  sqlite3* roh() const { return db_; }

  // Ends the connection for good when the program ends: the whole log is copied back into the
  // file and emptied (a TRUNCATE checkpoint), then the connection closes, and with the last
  // connection of the file its -wal and -shm files go. The file alone then holds everything.
  // Every later call fails ("Die Datenbank ist geschlossen"); call it with the connection's lock
  // held so no job is half way. A log that another process keeps open is not an error. Closes
  // of the same file by several processes run one after the other (db/dateisperre.h), so of
  // two ending at once the second removes the log.
  DbErgebnis<void> abschliessen();
  bool offen() const { return db_ != nullptr; }

  // Hands the write-ahead log's checkpoints to a thread of their own (see db/rueckschreiber.h);
  // for a file database in WAL mode. Calling it again changes nothing.
  void im_hintergrund_zurueckschreiben();
  // The background copier, when there is one.
  const Rueckschreiber* rueckschreiber() const { return rueckschreiber_.get(); }

  struct Vorrat;  // the kept statements, by SQL text

 private:
  explicit Verbindung(sqlite3* db);
  void schliessen();
  sqlite3* db_ = nullptr;
  std::unique_ptr<Vorrat> vorrat_;
  std::unique_ptr<Rueckschreiber> rueckschreiber_;
};

class Anweisung {
 public:
  Anweisung(Anweisung&& andere) noexcept;
  Anweisung& operator=(Anweisung&& andere) noexcept;
  Anweisung(const Anweisung&) = delete;
  Anweisung& operator=(const Anweisung&) = delete;
  ~Anweisung();

  // Binds parameter `index` (1-based). Accepts nullptr / std::nullopt (NULL), bool (0/1),
  // integers, double, texts, kh_core::Datum ("YYYY-MM-DD") and std::optional of these (none =
  // NULL). A failed bind is remembered and reported by the next schritt()/ausfuehren().
  template <class T>
  Anweisung& binden(int index, const T& wert);
  // The same for the parameter written `name` in the SQL (":titel"); a name the statement does
  // not have fails like any other bind.
  template <class T>
  Anweisung& binden(const char* name, const T& wert) {
    return binden(parameter_nummer(name), wert);
  }
  // Binds the arguments to parameters 1, 2, 3, ...
  template <class... T>
  Anweisung& binden_alle(const T&... werte) {
    int i = 0;
    (binden(++i, werte), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  DbErgebnis<bool> schritt();
  // Steps until done (for statements that return no rows, or whose rows are not needed).
  DbErgebnis<void> ausfuehren();
  // Makes the statement ready to run again; bindings are cleared.
  void zuruecksetzen();

  // Steps through the rows and calls `fn(const Anweisung& zeile)` for each, the row being the
  // statement's current one (read it with spalte). `fn` returns
  //   void                 - every row is visited; the result is a DbErgebnis<void>;
  //   Ergebnis<void, E>    - the first error of `fn` ends the walk and is the result;
  //   Ergebnis<bool, E>    - as before, and false ends the walk early: the result is true when
  //                          every row was visited, false when `fn` stopped it.
  // A failed step (or a remembered bind error) ends the walk and is the result, converted to E.
  // The result is an Ergebnis, which cannot be dropped unread (it is [[nodiscard]] and the build
  // treats warnings as errors), so no step error is lost: that is why rows come through a
  // function rather than a range-for, whose error would sit in the range for the caller to
  // remember to ask for.
  template <class F>
  typename detail::Zeilenlauf<std::invoke_result_t<F&, const Anweisung&>>::typ fuer_jede_zeile(
      F&& fn);
  // The same after checking the result's names against `namen` (see spalten_pruefen); on a
  // mismatch no row is read and the mismatch is the result.
  template <class F>
  typename detail::Zeilenlauf<std::invoke_result_t<F&, const Anweisung&>>::typ fuer_jede_zeile(
      Spaltennamen namen, F&& fn);

  // Checks that the result columns start with `namen`, in order: a Fehlt error naming the first
  // position that differs (or the missing count) otherwise. A statement that passed is not
  // checked against the same list again while it is kept, so the check costs once per prepared
  // statement, not once per run, and a reader may ask on every row.
  DbErgebnis<void> spalten_pruefen(Spaltennamen namen) const {
    if (namen.data() == geprueft_.data() && namen.size() == geprueft_.size()) return kh_core::Ok{};
    return spalten_vergleichen(namen);
  }

  int spalten_zahl() const;
  // Index of the result column named `name`, none when missing.
  std::optional<int> spalten_index(std::string_view name) const;
  std::string_view spalten_name(int index) const;
  bool ist_null(int index) const;

  // Strict column reads of the current row (0-based index or result name). T is one of
  // int64_t, int32_t, uint32_t, uint16_t, uint8_t, uint64_t, bool (integer, non-zero is true),
  // double (real or integer), std::string (text only), kh_core::Datum (a "YYYY-MM-DD" text),
  // or std::optional of these (NULL gives none). Errors tell NULL, wrong storage class, a value
  // out of range and an unreadable date apart (Fehler::Art).
  template <class T>
  DbErgebnis<T> spalte(int index) const;
  template <class T>
  DbErgebnis<T> spalte(std::string_view name) const;

  sqlite3_stmt* roh() const { return stmt_; }
  // The number of the parameter written `name`, 0 when there is none.
  int parameter_nummer(const char* name) const;

 private:
  friend class Verbindung;
  Anweisung(sqlite3* db, detail::Wartend w, std::vector<detail::Wartend>* heimat)
      : db_(db), stmt_(w.stmt), heimat_(heimat), geprueft_(w.geprueft) {}
  void freigeben();

  void binde_null(int index);
  void binde_int(int index, int64_t wert);
  void binde_double(int index, double wert);
  void binde_text(int index, std::string_view wert);
  void binde_ergebnis(int rc);
  Fehler spalten_fehler(int index, Fehler::Art art, std::string beschreibung) const;
  DbErgebnis<void> spalten_vergleichen(Spaltennamen namen) const;

  DbErgebnis<int64_t> lese_int(int index) const;
  DbErgebnis<double> lese_double(int index) const;
  DbErgebnis<std::string> lese_text(int index) const;
  DbErgebnis<kh_core::Datum> lese_datum(int index) const;
  template <class T>
  DbErgebnis<T> lese_ganz(int index) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<detail::Wartend>* heimat_ = nullptr;  // where the statement waits afterwards, if kept
  mutable Spaltennamen geprueft_;  // the name list the statement last passed
  std::optional<Fehler> bindefehler_;
};

// ---- templates ----


template <class T>
Anweisung& Anweisung::binden(int index, const T& wert) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    binde_null(index);
  } else if constexpr (ist_optional<U>::value) {
    if (wert)
      binden(index, *wert);
    else
      binde_null(index);
  } else if constexpr (std::is_same_v<U, bool>) {
    binde_int(index, wert ? 1 : 0);
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(int64_t)) {
      if (wert > static_cast<U>(INT64_MAX)) {
        binde_ergebnis(25);  // SQLITE_RANGE: cannot be stored as a signed 64-bit integer
        return *this;
      }
    }
    binde_int(index, static_cast<int64_t>(wert));
  } else if constexpr (std::is_floating_point_v<U>) {
    binde_double(index, static_cast<double>(wert));
  } else if constexpr (std::is_same_v<U, kh_core::Datum>) {
    binde_text(index, wert.text());
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "type cannot be bound");
    binde_text(index, std::string_view(wert));
  }
  return *this;
}

template <class T>
DbErgebnis<T> Anweisung::lese_ganz(int index) const {
  auto r = lese_int(index);
  KH_TRY(r);
  int64_t v = r.wert();
  if constexpr (std::is_unsigned_v<T>) {
    if (v < 0)
      return kh_core::fehlschlag(spalten_fehler(index, Fehler::Art::Bereich,
                                                "negative value " + std::to_string(v) +
                                                    " for an unsigned integer"));
  }
  if constexpr (!std::is_same_v<T, int64_t> && !std::is_same_v<T, uint64_t>) {
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return kh_core::fehlschlag(spalten_fehler(
          index, Fehler::Art::Bereich, "value " + std::to_string(v) + " out of range"));
  }
  return static_cast<T>(v);
}

template <class T>
DbErgebnis<T> Anweisung::spalte(int index) const {
  if (index < 0 || index >= spalten_zahl())
    return kh_core::fehlschlag(spalten_fehler(index, Fehler::Art::Fehlt, "no such column index"));
  if constexpr (ist_optional<T>::value) {
    using Innen = typename ist_optional<T>::innen;
    if (ist_null(index)) return T{};
    auto r = spalte<Innen>(index);
    KH_TRY(r);
    return T{std::move(r).wert()};
  } else {
    if (ist_null(index))
      return kh_core::fehlschlag(spalten_fehler(index, Fehler::Art::Null, "unexpected NULL"));
    if constexpr (std::is_same_v<T, bool>) {
      auto r = lese_int(index);
      KH_TRY(r);
      return r.wert() != 0;
    } else if constexpr (std::is_integral_v<T>) {
      return lese_ganz<T>(index);
    } else if constexpr (std::is_same_v<T, double>) {
      return lese_double(index);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return lese_text(index);
    } else {
      static_assert(std::is_same_v<T, kh_core::Datum>, "type cannot be read from a column");
      return lese_datum(index);
    }
  }
}

template <class F>
typename detail::Zeilenlauf<std::invoke_result_t<F&, const Anweisung&>>::typ
Anweisung::fuer_jede_zeile(F&& fn) {
  using R = std::invoke_result_t<F&, const Anweisung&>;
  constexpr bool mit_halt = detail::Zeilenlauf<R>::mit_halt;
  const Anweisung& zeile = *this;
  for (;;) {
    auto s = schritt();
    KH_TRY(s);
    if (!s.wert()) break;
    if constexpr (std::is_void_v<R>) {
      fn(zeile);
    } else {
      auto r = fn(zeile);
      KH_TRY(r);
      if constexpr (mit_halt) {
        if (!r.wert()) return false;
      }
    }
  }
  if constexpr (mit_halt)
    return true;
  else
    return kh_core::Ok{};
}

template <class F>
typename detail::Zeilenlauf<std::invoke_result_t<F&, const Anweisung&>>::typ
Anweisung::fuer_jede_zeile(Spaltennamen namen, F&& fn) {
  KH_TRY(spalten_pruefen(namen));
  return fuer_jede_zeile(std::forward<F>(fn));
}

template <class... T>
DbErgebnis<void> Verbindung::ausfuehren_mit(std::string_view sql, const T&... werte) {
  auto a = anweisung(sql);
  KH_TRY(a);
  a->binden_alle(werte...);
  return a->ausfuehren();
}

template <class T, class... W>
DbErgebnis<std::optional<T>> Verbindung::erster_wert(std::string_view sql, const W&... werte) {
  auto a = anweisung(sql);
  KH_TRY(a);
  a->binden_alle(werte...);
  auto s = a->schritt();
  KH_TRY(s);
  if (!s.wert()) return std::optional<T>{};
  auto w = a->template spalte<T>(0);
  KH_TRY(w);
  return std::optional<T>{std::move(w).wert()};
}

template <class T>
DbErgebnis<T> Anweisung::spalte(std::string_view name) const {
  auto i = spalten_index(name);
  if (!i)
    return kh_core::fehlschlag(
        Fehler{Fehler::Art::Fehlt, 0, "no column named `" + std::string(name) + "`", {}});
  return spalte<T>(*i);
}

}  // namespace kh_server::db
