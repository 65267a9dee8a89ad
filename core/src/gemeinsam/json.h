// The server's one JSON value (`Wert`) and its one writer, and strict JSON reading on top of
// nlohmann-json with the error texts that request bodies are answered with.
//
// Writing: schreiben() and zeichenkette_anhaengen() (below). A value's members are written in the
// order it holds them; documents whose keys are sorted pass through sortiert()/sortieren() first,
// so key order is decided here and nowhere else.
//
// Two stages, two error kinds:
//  - parsen(): the text must be one well-formed JSON value. Errors are `SyntaxFehler` with a
//    description ("EOF while parsing an object", "trailing characters", ...) and a 1-based line
//    and column. The HTTP layer answers them with 400.
//  - the record readers (`Objekt`, `Leser<T>`): well-formed JSON of the wrong shape: a missing
//    required key, a key given twice, a wrong type, an unknown enumeration text, an integer out
//    of range or written as a float. Errors are `FormFehler` (member path + description); the
//    HTTP layer answers them with 422.
//
// Objects keep their members in document order and keep a key given twice (both members stay in
// the value), so that a record reader can refuse the duplicate while a plain map reader may take
// the last one. Stateless; safe to use from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gemeinsam/datum.h"
#include "gemeinsam/ergebnis.h"

namespace kh_core::json {

using Wert = nlohmann::ordered_json;

struct SyntaxFehler {
  std::string beschreibung;
  std::size_t zeile = 0;
  std::size_t spalte = 0;
  // "{beschreibung} at line {zeile} column {spalte}"
  std::string text() const;
};

// Reads exactly one JSON value (white space around it allowed). Objects and arrays nested 128
// levels deep or more are refused with "recursion limit exceeded"; a text whose tree would
// cost more memory than the text's size plus 16 MiB (many small values) with "memory limit
// exceeded".
Ergebnis<Wert, SyntaxFehler> parsen(std::string_view text);
// The same for a text nobody needs afterwards: long strings are decoded in the text's own memory,
// and the value's largest string takes it over, so a text that is mostly one string is held once.
Ergebnis<Wert, SyntaxFehler> parsen_nehmen(std::string&& text);

// Reads a request body or message: every well-formed value is accepted, with the faults of
// parsen() otherwise, and memory stays near the text's size. A tree that would cost more than
// twice the text (plus the allowance above) is not built: the value is then the container kept
// as its text, and the readers below (Objekt, Leser<std::vector>, ist_liste, elemente, ...) build
// only the parts they take, one at a time. Such a value points into `text`, which must outlive
// it; plain nlohmann access does not see into it (use the functions below).
Ergebnis<Wert, SyntaxFehler> parsen_koerper(std::string_view text);
// The same for a text nobody needs afterwards (see parsen_nehmen): when the tree is built the text
// is released; when the value is kept as text, `text` stays as it was and must outlive the value.
Ergebnis<Wert, SyntaxFehler> parsen_koerper_nehmen(std::string& text);
// The value of parsen_koerper kept as its text whenever it is a container, whatever its tree
// would cost: the lazy form of small texts, for tests of the lazy reading.
Ergebnis<Wert, SyntaxFehler> parsen_als_text(std::string_view text);
// The first bytes of a text: a syntax fault that every text beginning with them has (found before
// their end), with the position parsen() gives; none when they may still begin a valid value.
std::optional<SyntaxFehler> anfang_pruefen(std::string_view anfang);

// Seeing through a value of parsen_koerper; for a tree they are the plain forms.
bool ist_roh(const Wert& w);  // a container kept as its text
bool ist_liste(const Wert& w);
bool ist_objekt(const Wert& w);
std::size_t anzahl(const Wert& w);  // elements or members; 0 for a scalar
// Each element (member) in order until f returns false; a part kept as text is built for the
// call only (a large container in it stays kept as text). Nothing for a value of another type.
// To skip or refuse a member without building it, use mitglieder_sehen() or glied() below.
void elemente(const Wert& liste, const std::function<bool(const Wert&)>& f);
void mitglieder(const Wert& objekt, const std::function<bool(const std::string&, const Wert&)>& f);
// What a value is, seen through a part kept as text.
enum class Art : std::uint8_t { Null, Wahrheitswert, Zahl, Text, Liste, Objekt };
Art art(const Wert& w);
// A set of kinds: Arten{Art::Text, Art::Null}.
class Arten {
 public:
  constexpr Arten(std::initializer_list<Art> arten) {
    for (Art a : arten) bits_ |= bit(a);
  }
  constexpr bool enthaelt(Art a) const { return (bits_ & bit(a)) != 0; }

 private:
  static constexpr unsigned bit(Art a) { return 1u << static_cast<unsigned>(a); }
  unsigned bits_ = 0;
};

// One member or element looked at before it is built (mitglieder_sehen, elemente_sehen): a
// caller checks its kind and size first and builds only what it takes. It points into the value
// it came from, which must outlive it.
class Teil {
 public:
  Art art() const { return art_; }
  // The bytes of its JSON text: as written for a part of a body read lazily, as schreiben()
  // would write it for a value already built.
  std::size_t groesse() const;
  // The value. A part of a body read lazily is built now; a large container in it stays kept
  // as its text (see ist_roh), so that its own parts are looked at before they are built.
  Wert wert() const;

  static Teil aus_baum(const Wert& w);
  static Teil aus_text(std::string_view text);

 private:
  Teil() = default;
  const Wert* baum_ = nullptr;
  std::string_view text_;
  Art art_ = Art::Null;
};
// The bytes of a value's JSON text: as written for a part kept as text, else as schreiben()
// writes it compactly.
std::size_t text_laenge(const Wert& w);
// Each member (element) in order until f returns false, nothing built but the names. Nothing for
// a value of another type.
void mitglieder_sehen(const Wert& objekt,
                      const std::function<bool(const std::string&, const Teil&)>& f);
void elemente_sehen(const Wert& liste, const std::function<bool(const Teil&)>& f);
// The value with parts kept as text built in full, a key given twice reduced to its last value
// and every object's keys in ascending byte order, at every depth: the form of documents whose
// keys are sorted (the agent's messages, the stored settings).
Wert sortiert(const Wert& w);
// The same in place, for a value built here (nothing kept as text).
void sortieren(Wert& w);

// The one JSON writer: compact (einzug < 0) or indented by `einzug` spaces per level, members in
// the order the value holds them, non-ASCII text as it is, bytes that are not UTF-8 replaced by
// U+FFFD. Every answer, stored value and file is written by it or by zeichenkette_anhaengen.
std::string schreiben(const Wert& w, int einzug = -1);
// Appends `text` as a JSON string exactly as schreiben() writes it, for writers that put an
// object together member by member on a hot path.
void zeichenkette_anhaengen(std::string& ziel, std::string_view text);

struct FormFehler {
  std::string pfad;          // "" at the top level, else e.g. "intervall.anzahl" or "punkte[2].titel"
  std::string beschreibung;  // e.g. "missing field `titel`"
  // pfad.empty() ? beschreibung : pfad + ": " + beschreibung
  std::string text() const;
};

template <class T>
using FormErgebnis = Ergebnis<T, FormFehler>;

// Three states of an optional key: absent (std::nullopt), null (an empty inner optional), a value.
template <class T>
using Aenderung = std::optional<std::optional<T>>;

// A text quoted as error messages quote it (Rust's debug form): in double quotes, with quotes,
// backslashes and control characters escaped, so a"b and a line feed give "a\"b\n".
std::string debug_text(std::string_view text);
// How a value appears in a type error ("string \"abc\"", "integer `5`", "null", "map", ...).
std::string art_von(const Wert& wert);
// "invalid type: {art_von(wert)}, expected {erwartet}"
FormFehler typfehler(const Wert& wert, std::string_view erwartet, std::string pfad);
// "invalid value: {art_von(wert)}, expected {erwartet}"
FormFehler wertfehler(const Wert& wert, std::string_view erwartet, std::string pfad);
// "unknown variant `{text}`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`" (or a
// type error when not a string).
FormFehler variantenfehler(const Wert& wert, std::initializer_list<std::string_view> varianten,
                           std::string pfad);
// The description of variantenfehler() for a text, also used for texts that are not JSON
// (query values).
std::string unbekannte_variante(std::string_view text,
                                std::initializer_list<std::string_view> varianten);
// "duplicate field `{feld}`", for a JSON object's or a query string's key given twice.
std::string doppeltes_feld(std::string_view feld);
// Joins a member path: pfad_plus("a", "b") == "a.b", pfad_plus("", "b") == "b".
std::string pfad_plus(std::string_view pfad, std::string_view feld);
std::string pfad_index(std::string_view pfad, std::size_t index);

// The member `name` of an object (the last of a key given twice), checked before it is built:
// absent gives none; a text longer than `hoechstens` bytes gives "invalid length {n}, expected
// at most {hoechstens} bytes", a kind outside `arten` the type error naming `erwartet`. No other
// member is built. A value that is not an object gives none.
FormErgebnis<std::optional<Wert>> glied(const Wert& objekt, std::string_view name, Arten arten,
                                        std::string_view erwartet, std::size_t hoechstens,
                                        const std::string& pfad = "");

// Reads one value of type T. Specialised below for the basic types; record and enumeration
// modules add their own specialisations (`static FormErgebnis<T> lesen(const Wert&, const
// std::string& pfad)`).
template <class T>
struct Leser;

template <>
struct Leser<bool> {
  static FormErgebnis<bool> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<std::string> {
  static FormErgebnis<std::string> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<int64_t> {
  static FormErgebnis<int64_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<int32_t> {
  static FormErgebnis<int32_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<uint64_t> {
  static FormErgebnis<uint64_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<uint32_t> {
  static FormErgebnis<uint32_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<uint16_t> {
  static FormErgebnis<uint16_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<uint8_t> {
  static FormErgebnis<uint8_t> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<double> {
  static FormErgebnis<double> lesen(const Wert& w, const std::string& pfad);
};
// Any JSON value, taken as it is.
template <>
struct Leser<Wert> {
  static FormErgebnis<Wert> lesen(const Wert& w, const std::string&) { return w; }
};
// "YYYY-MM-DD"; anything else is "invalid value: string \"...\", expected a date YYYY-MM-DD".
template <>
struct Leser<Datum> {
  static FormErgebnis<Datum> lesen(const Wert& w, const std::string& pfad);
};
// Null reads as none; any other value as T.
template <class T>
struct Leser<std::optional<T>> {
  static FormErgebnis<std::optional<T>> lesen(const Wert& w, const std::string& pfad) {
    if (w.is_null()) return std::optional<T>{};
    auto r = Leser<T>::lesen(w, pfad);
    KH_TRY(r);
    return std::optional<T>{std::move(r).wert()};
  }
};
template <class T>
struct Leser<std::vector<T>> {
  static FormErgebnis<std::vector<T>> lesen(const Wert& w, const std::string& pfad) {
    if (!ist_liste(w)) return fehlschlag(typfehler(w, "a sequence", pfad));
    std::vector<T> aus;
    if (w.is_array()) aus.reserve(w.size());
    std::optional<FormFehler> fehler;
    elemente(w, [&](const Wert& e) {
      auto r = Leser<T>::lesen(e, pfad_index(pfad, aus.size()));
      if (!r) {
        fehler = std::move(r).fehler();
        return false;
      }
      aus.push_back(std::move(r).wert());
      return true;
    });
    if (fehler) return fehlschlag(std::move(*fehler));
    return aus;
  }
};

template <class T>
FormErgebnis<T> lesen(const Wert& w, const std::string& pfad = "") {
  return Leser<T>::lesen(w, pfad);
}

// A record being read: a JSON object by key (unknown keys ignored, a declared key given twice
// refused with "duplicate field `x`"), or a JSON array holding the fields in declared order
// ("invalid length N, expected struct NAME with M elements" when too short or too long).
// It points into the value and keeps the field names as given: the value must outlive it, and
// the names are meant to be string literals.
class Objekt {
 public:
  static FormErgebnis<Objekt> oeffnen(const Wert& wert, std::string_view typname,
                                      std::initializer_list<std::string_view> felder,
                                      std::string pfad = "");

  // The member's value, or nullptr when absent.
  const Wert* roh(std::string_view feld) const;
  std::string pfad_von(std::string_view feld) const { return pfad_plus(pfad_, feld); }

  // Required key: absent gives "missing field `feld`".
  template <class T>
  FormErgebnis<T> pflicht(std::string_view feld) const {
    const Wert* w = roh(feld);
    if (!w) return fehlschlag(FormFehler{pfad_, "missing field `" + std::string(feld) + "`"});
    return Leser<T>::lesen(*w, pfad_von(feld));
  }
  // The same for a string, moved out of the value instead of copied. Only for a value the caller
  // owns and lets go afterwards (a record's `nehmen`, see koerper_nehmen).
  FormErgebnis<std::string> pflicht_nehmen(std::string_view feld) const;
  // Optional key: absent and null both give none.
  template <class T>
  FormErgebnis<std::optional<T>> optional(std::string_view feld) const {
    const Wert* w = roh(feld);
    if (!w) return std::optional<T>{};
    return Leser<std::optional<T>>::lesen(*w, pfad_von(feld));
  }
  // Key with a default: absent gives `standard`; null is a type error for a non-optional T.
  template <class T>
  FormErgebnis<T> oder(std::string_view feld, T standard) const {
    const Wert* w = roh(feld);
    if (!w) return standard;
    return Leser<T>::lesen(*w, pfad_von(feld));
  }
  // Three states: absent, null, value.
  template <class T>
  FormErgebnis<Aenderung<T>> aenderung(std::string_view feld) const {
    const Wert* w = roh(feld);
    if (!w) return Aenderung<T>{};
    if (w->is_null()) return Aenderung<T>{std::optional<T>{}};
    auto r = Leser<T>::lesen(*w, pfad_von(feld));
    KH_TRY(r);
    return Aenderung<T>{std::optional<T>{std::move(r).wert()}};
  }

 private:
  Objekt() = default;
  // A container kept as its text: its declared members are built into eigen_.
  FormErgebnis<Objekt> roh_oeffnen(std::string_view text, const std::string& erwartet,
                                   std::initializer_list<std::string_view> felder);
  std::vector<std::pair<std::string_view, const Wert*>> felder_;
  std::string pfad_;
  std::shared_ptr<std::deque<Wert>> eigen_;
};

// Reads a request body: parse (parsen_koerper), then read T. The HTTP layer maps the two error
// kinds.
struct KoerperFehler {
  enum class Art { Syntax, Form } art;
  std::string text;  // SyntaxFehler::text() or FormFehler::text()
};
template <class T>
Ergebnis<T, KoerperFehler> koerper_lesen(std::string_view text) {
  auto w = parsen_koerper(text);
  if (!w) return fehlschlag(KoerperFehler{KoerperFehler::Art::Syntax, w.fehler().text()});
  auto r = Leser<T>::lesen(w.wert(), "");
  if (!r) return fehlschlag(KoerperFehler{KoerperFehler::Art::Form, r.fehler().text()});
  return std::move(r).wert();
}

// The same for a text nobody needs afterwards (see parsen_koerper_nehmen). A record whose reader has
// `static FormErgebnis<T> nehmen(Wert&, const std::string& pfad)` is read by it, so it may move
// its large strings out of the tree: the text, the tree and the record then share one copy.
template <class T>
Ergebnis<T, KoerperFehler> koerper_nehmen(std::string&& text) {
  std::string eigen = std::move(text);
  auto w = parsen_koerper_nehmen(eigen);
  if (!w) return fehlschlag(KoerperFehler{KoerperFehler::Art::Syntax, w.fehler().text()});
  auto r = [&] {
    if constexpr (requires(Wert& x) { Leser<T>::nehmen(x, std::string()); })
      return Leser<T>::nehmen(w.wert(), "");
    else
      return Leser<T>::lesen(w.wert(), "");
  }();
  if (!r) return fehlschlag(KoerperFehler{KoerperFehler::Art::Form, r.fehler().text()});
  return std::move(r).wert();
}

}  // namespace kh_core::json
