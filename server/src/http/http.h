// The request and the answer as handlers see them (no Beast types here), the answer builders,
// and the readers of a JSON body and a query string with their rejections:
//
//   400 "Failed to deserialize query string: {}"           query that does not fit its record
//   400 "Failed to parse the request body as JSON: {}"     body that is not JSON (also empty)
//   422 "Failed to deserialize the JSON body into the target type: {}"   JSON of the wrong shape
//
// (415, 413 and the body-buffer 400 are answered by the session before a handler runs; the
// path rejection by the router.) Rejections are plain text, "text/plain; charset=utf-8".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"
#include "http/teiltext.h"
#include "laufzeit/zustand.h"
#include "store/fehler.h"

namespace kh_server {

struct Kopf {
  std::string name;  // lower case
  std::string wert;
};

struct Anfrage {
  Zustand zustand;                    // this request's copy of the shared state
  std::string methode;                // "GET", "POST", ... (a HEAD request arrives as "GET")
  std::string pfad;                   // the path without the query
  std::string query;                  // raw text after '?', empty when none
  int64_t id = 0;                     // the {id} segment, when the route has one
  std::string name;                   // the {name} segment, when the route has one
  std::vector<Kopf> koepfe;           // request headers in arrival order
  std::optional<std::string> koerper;  // the body, when the route read one

  // The first header of that name (any case), or nullptr.
  const std::string* kopf(std::string_view name) const;
};

struct Antwort {
  unsigned status = 200;
  std::vector<Kopf> koepfe;  // content-type among them; cache-control is set by the server
  std::string koerper;
  // A body in pieces, sent in place of `koerper` as it is held, without joining it first.
  std::shared_ptr<const Teiltext> teile = nullptr;
};

// Plain text with "text/plain; charset=utf-8".
Antwort text_antwort(unsigned status, std::string text);
// Compact JSON with "application/json", written by kh_core::json::schreiben: keys in the order
// the value holds them, invalid UTF-8 in texts replaced.
Antwort json_antwort(const kh_core::json::Wert& wert, unsigned status = 200);
// The status of a store error: NichtGefunden 404, Ungueltig 400, Datenbank 500.
unsigned status_von(const store::Fehler& fehler);
// The store error's HTTP form: its status with {"fehler": text}. A Datenbank error is also
// logged ("Datenbank: {}" at error level).
Antwort fehler_antwort(const store::Fehler& fehler);

// The JSON form of a handler's value: a Wert as it is, a vector as an array of its
// elements, anything else through its record's `als_json` (found by argument lookup).
template <class T>
kh_core::json::Wert als_json_wert(const T& wert) {
  if constexpr (std::is_same_v<T, kh_core::json::Wert>) {
    return wert;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_convertible_v<T, std::string_view>) {
    return kh_core::json::Wert(wert);
  } else if constexpr (requires { wert.begin(); wert.end(); typename T::value_type; } &&
                       !std::is_convertible_v<T, std::string_view>) {
    kh_core::json::Wert feld = kh_core::json::Wert::array();
    for (const auto& element : wert) feld.push_back(als_json_wert(element));
    return feld;
  } else {
    return als_json(wert);
  }
}

// A record that appends its own compact JSON text (found by argument lookup, e.g. an entry's
// store::json_text_anhaengen), so its answers skip building a JSON tree.
template <class T>
concept schreibt_json_text = requires(const T& wert, std::string& ziel) {
  json_text_anhaengen(wert, ziel);
};

// The compact JSON text of a handler's value. A list is written element by element, so a long
// list never exists as one JSON tree in memory.
std::string json_text(const kh_core::json::Wert& wert);
template <class T>
std::string json_text(const T& wert) {
  constexpr size_t geschaetzte_laenge = 700;  // bytes of a typical entry
  std::string text;
  if constexpr (schreibt_json_text<T>) {
    text.reserve(geschaetzte_laenge);
    json_text_anhaengen(wert, text);
  } else if constexpr (requires { wert.begin(); wert.end(); typename T::value_type; } &&
                       !std::is_convertible_v<T, std::string_view>) {
    using Element = typename T::value_type;
    if constexpr (schreibt_json_text<Element> && requires { wert.size(); })
      text.reserve(wert.size() * geschaetzte_laenge + 2);
    text += '[';
    bool erstes = true;
    for (const auto& element : wert) {
      if (!erstes) text += ',';
      erstes = false;
      if constexpr (schreibt_json_text<Element>)
        json_text_anhaengen(element, text);
      else
        text += json_text(element);
    }
    text += ']';
  } else {
    text = json_text(als_json_wert(wert));
  }
  return text;
}

// The handler pattern's answer: 200 with the value as JSON, or the error's HTTP form.
template <class T>
Antwort antworten(const store::Ergebnis<T>& ergebnis) {
  if (!ergebnis) return fehler_antwort(ergebnis.fehler());
  return Antwort{200, {{"content-type", "application/json"}}, json_text(ergebnis.wert())};
}

// ---- JSON body ----

Antwort json_syntax_abweisung(const std::string& beschreibung);  // 400
Antwort json_form_abweisung(const std::string& beschreibung);    // 422

// The body read as T (parse, then the record reader of T); the error is the rejection to answer.
template <class T>
kh_core::Ergebnis<T, Antwort> json_koerper(const Anfrage& anfrage) {
  // A view, not a copy: a body may be 20 MiB.
  auto r = kh_core::json::koerper_lesen<T>(anfrage.koerper ? std::string_view(*anfrage.koerper)
                                                           : std::string_view());
  if (r) return std::move(r).wert();
  if (r.fehler().art == kh_core::json::KoerperFehler::Art::Syntax)
    return kh_core::fehlschlag(json_syntax_abweisung(r.fehler().text));
  return kh_core::fehlschlag(json_form_abweisung(r.fehler().text));
}

// The same, taking the body out of the request and releasing it once parsed (for the large
// bodies of the import: the body, its tree and the record are never all held at once).
template <class T>
kh_core::Ergebnis<T, Antwort> json_koerper_nehmen(Anfrage& anfrage) {
  std::string text = anfrage.koerper ? std::move(*anfrage.koerper) : std::string();
  anfrage.koerper.reset();
  auto r = kh_core::json::koerper_nehmen<T>(std::move(text));
  if (r) return std::move(r).wert();
  if (r.fehler().art == kh_core::json::KoerperFehler::Art::Syntax)
    return kh_core::fehlschlag(json_syntax_abweisung(r.fehler().text));
  return kh_core::fehlschlag(json_form_abweisung(r.fehler().text));
}

// ---- query string ----

// Percent escapes decoded, a broken escape left as written; with `plus_als_leerzeichen` (query
// strings) also "+" as a blank. The result is bytes, not checked for UTF-8.
std::string prozent_dekodieren(std::string_view text, bool plus_als_leerzeichen);

Antwort query_abweisung(const std::string& ursache);  // 400

// The readers of one query value, shared by every query that is read; the error is the cause
// text for query_abweisung().
// Decimal, optional sign, 64-bit.
kh_core::Ergebnis<int64_t, std::string> query_ganzzahl(std::string_view wert);
// "true" or "false" exactly.
kh_core::Ergebnis<bool, std::string> query_wahrheit(std::string_view wert);
// One of the given texts, exactly.
kh_core::Ergebnis<std::string, std::string> query_variante(
    std::string_view wert, std::initializer_list<std::string_view> varianten);

// Decoded query parameters (name, value) in the order of the query string.
using QueryWerte = std::vector<std::pair<std::string, std::string>>;

// Hands each pair whose key is one of `schluessel` to `lesen(key, value)`, in the order of the
// query string; other keys are skipped. A key met a second time is refused ("duplicate field
// `{key}`"), and the first error ends the walk, so a query is refused for its first fault.
kh_core::Ergebnis<void, std::string> query_durchgehen(
    const QueryWerte& paare, std::initializer_list<std::string_view> schluessel,
    const std::function<kh_core::Ergebnis<void, std::string>(std::string_view, std::string_view)>&
        lesen);

// A query string, decoded ("+" as a blank, percent escapes, invalid UTF-8 replaced). Reading a
// key matches it exactly; a key given twice is refused, a key that is not asked for is ignored.
// Errors are the cause text for query_abweisung().
class Query {
 public:
  static Query lesen(std::string_view roh);

  kh_core::Ergebnis<std::optional<std::string>, std::string> text(std::string_view schluessel) const;
  // Decimal, optional sign, 64-bit.
  kh_core::Ergebnis<std::optional<int64_t>, std::string> ganzzahl(std::string_view schluessel) const;
  // "true" or "false" exactly.
  kh_core::Ergebnis<std::optional<bool>, std::string> wahrheit(std::string_view schluessel) const;
  // One of the given texts, exactly.
  kh_core::Ergebnis<std::optional<std::string>, std::string> variante(
      std::string_view schluessel, std::initializer_list<std::string_view> varianten) const;

  const QueryWerte& paare() const { return paare_; }

 private:
  QueryWerte paare_;
};

}  // namespace kh_server
