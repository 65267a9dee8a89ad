/*
 * Shared HTTP helpers: plain-text, JSON and error answers, store-error statuses, header lookup and
 * query reading. Query::lesen splits the raw query and percent-decodes it into ordered pairs.
 * query_durchgehen walks those pairs for a set of known names, skipping the others and refusing a
 * known name seen twice. The Query getters and the value readers (query_ganzzahl, query_wahrheit,
 * query_variante) build on these two and return cause texts for query_abweisung.
 */
#include "http/http.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "gemeinsam/text.h"

namespace kh_server {

namespace {

const char* const TEXT_TYP = "text/plain; charset=utf-8";

// Gives -1 for any character that is not a hex digit, which the decoder treats as "keep
// literally".
int hex_wert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string prozent_dekodieren(std::string_view t, bool plus_als_leerzeichen) {
  std::string aus;
  aus.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // '+' is tested before '%', and only when asked for; query text asks, so "a+b" becomes "a b".
    if (plus_als_leerzeichen && t[i] == '+') {
      aus += ' ';
    } else if (t[i] == '%' && i + 2 < t.size() && hex_wert(t[i + 1]) >= 0 &&
               hex_wert(t[i + 2]) >= 0) {
      // Decoding is one pass, so "%2B" yields '+' and is not turned into a space afterwards.
      aus += static_cast<char>(hex_wert(t[i + 1]) * 16 + hex_wert(t[i + 2]));
      i += 2;
    } else {
      aus += t[i];
    }
  }
  return aus;
}

std::string json_text(const kh_core::json::Wert& wert) { return kh_core::json::schreiben(wert); }

const std::string* Anfrage::kopf(std::string_view gesucht) const {
  // The name is compared as ASCII without case, and the first match wins; nullptr when none.
  for (const auto& k : koepfe)
    if (kh_core::text::ascii_gleich_ohne_fall(k.name, gesucht)) return &k.wert;
  return nullptr;
}

Antwort text_antwort(unsigned status, std::string text) {
  return Antwort{status, {{"content-type", TEXT_TYP}}, std::move(text)};
}

Antwort json_antwort(const kh_core::json::Wert& wert, unsigned status) {
  return Antwort{status, {{"content-type", "application/json"}}, json_text(wert)};
}

unsigned status_von(const store::Fehler& fehler) {
  switch (fehler.art()) {
    case store::Fehler::Art::NichtGefunden: return 404;
    case store::Fehler::Art::Ungueltig: return 400;
    case store::Fehler::Art::Datenbank: return 500;
  }
  // Reached only for an `art` value outside the three listed.
  return 500;
}

Antwort fehler_antwort(const store::Fehler& fehler) {
  // Only database errors are logged, with `inhalt`; the body carries `text()`.
  if (fehler.art() == store::Fehler::Art::Datenbank)
    spdlog::error("Datenbank: {}", fehler.inhalt());
  kh_core::json::Wert koerper;
  koerper["fehler"] = fehler.text();
  // The writer replaces bytes that are not UTF-8 (file names in SQLite's messages).
  return json_antwort(koerper, status_von(fehler));
}

Antwort json_syntax_abweisung(const std::string& beschreibung) {
  return text_antwort(400, "Failed to parse the request body as JSON: " + beschreibung);
}

Antwort json_form_abweisung(const std::string& beschreibung) {
  return text_antwort(422, "Failed to deserialize the JSON body into the target type: " +
                               beschreibung);
}

Antwort query_abweisung(const std::string& ursache) {
  return text_antwort(400, "Failed to deserialize query string: " + ursache);
}

// ---- Query ----

kh_core::Ergebnis<void, std::string> query_durchgehen(
    const QueryWerte& paare, std::initializer_list<std::string_view> schluessel,
    const std::function<kh_core::Ergebnis<void, std::string>(std::string_view, std::string_view)>&
        lesen) {
  std::vector<std::string_view> gesehen;
  for (const auto& [name, wert] : paare) {
    // Unknown names are skipped before the duplicate check, so repeating an unknown name is no
    // error.
    if (std::find(schluessel.begin(), schluessel.end(), name) == schluessel.end()) continue;
    if (std::find(gesehen.begin(), gesehen.end(), name) != gesehen.end())
      return kh_core::fehlschlag(kh_core::json::doppeltes_feld(name));
    gesehen.push_back(name);
    // The first reader failure stops the walk and its text is returned.
    KH_TRY(lesen(name, wert));
  }
  return kh_core::Ok{};
}

namespace {

// The value of `schluessel` read by `leser` (one of the query value readers), none when absent.
template <class T, class Leser>
kh_core::Ergebnis<std::optional<T>, std::string> query_wert(const Query& q,
                                                             std::string_view schluessel,
                                                             Leser leser) {
  auto t = q.text(schluessel);
  KH_TRY(t);
  // An absent key is Ok with none; the reader is not called.
  if (!t.wert()) return std::optional<T>{};
  auto w = leser(*t.wert());
  KH_TRY(w);
  return std::optional<T>{std::move(w).wert()};
}

std::string query_dekodieren(std::string_view t) {
  // Decoded bytes that are not valid UTF-8 are replaced, so names and values are always valid
  // text.
  return kh_core::text::gueltiges_utf8(prozent_dekodieren(t, true));
}

}  // namespace

Query Query::lesen(std::string_view roh) {
  Query q;
  while (!roh.empty()) {
    std::size_t ende = roh.find('&');
    std::string_view stueck = roh.substr(0, ende);
    roh = ende == std::string_view::npos ? std::string_view() : roh.substr(ende + 1);
    // Empty pieces are skipped: "a=1&&b" gives ("a","1") and ("b","").
    if (stueck.empty()) continue;
    std::size_t gleich = stueck.find('=');
    std::string_view s = stueck.substr(0, gleich);
    // Only the first '=' splits: "a=b=c" gives ("a","b=c"), and "=x" gives an empty name.
    std::string_view w = gleich == std::string_view::npos ? std::string_view() : stueck.substr(gleich + 1);
    q.paare_.emplace_back(query_dekodieren(s), query_dekodieren(w));
  }
  return q;
}

kh_core::Ergebnis<std::optional<std::string>, std::string> Query::text(
    std::string_view schluessel) const {
  std::optional<std::string> gefunden;
  // Walks with this single key, so a repeated key fails with the duplicate error.
  auto r = query_durchgehen(paare_, {schluessel},
                            [&](std::string_view, std::string_view wert) -> kh_core::Ergebnis<void, std::string> {
                              gefunden = std::string(wert);
                              return kh_core::Ok{};
                            });
  KH_TRY(r);
  return gefunden;
}

kh_core::Ergebnis<std::optional<int64_t>, std::string> Query::ganzzahl(
    std::string_view schluessel) const {
  return query_wert<int64_t>(*this, schluessel, query_ganzzahl);
}

kh_core::Ergebnis<std::optional<bool>, std::string> Query::wahrheit(
    std::string_view schluessel) const {
  return query_wert<bool>(*this, schluessel, query_wahrheit);
}

kh_core::Ergebnis<std::optional<std::string>, std::string> Query::variante(
    std::string_view schluessel, std::initializer_list<std::string_view> varianten) const {
  return query_wert<std::string>(
      *this, schluessel, [&](std::string_view w) { return query_variante(w, varianten); });
}

// ---- query values ----

// As Rust's integer parsing words its failures: a sign alone is an invalid digit, and an
// overflow is too large or too small by its sign.
kh_core::Ergebnis<int64_t, std::string> query_ganzzahl(std::string_view t) {
  using kh_core::fehlschlag;
  if (t.empty()) return fehlschlag(std::string("cannot parse integer from empty string"));
  bool negativ = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negativ = t[0] == '-';
    i = 1;
    // "+" or "-" alone has no digit and fails as an invalid digit; "+5" reads as 5.
    if (t.size() == 1) return fehlschlag(std::string("invalid digit found in string"));
  }
  // The value is built toward its sign. "-9223372036854775808" fits because digits are subtracted.
  // "9223372036854775808" overflows and fails with "too large".
  int64_t wert = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return fehlschlag(std::string("invalid digit found in string"));
    const int ziffer = t[i] - '0';
    if (__builtin_mul_overflow(wert, 10, &wert) ||
        (negativ ? __builtin_sub_overflow(wert, ziffer, &wert)
                 : __builtin_add_overflow(wert, ziffer, &wert)))
      return fehlschlag(std::string(negativ ? "number too small to fit in target type"
                                            : "number too large to fit in target type"));
  }
  return wert;
}

kh_core::Ergebnis<bool, std::string> query_wahrheit(std::string_view t) {
  // Only these exact lower-case spellings pass: "True" and "1" fail.
  if (t == "true") return true;
  if (t == "false") return false;
  return kh_core::fehlschlag(std::string("provided string was not `true` or `false`"));
}

kh_core::Ergebnis<std::string, std::string> query_variante(
    std::string_view wert, std::initializer_list<std::string_view> varianten) {
  // The match is returned as a copy; with no match, the text comes from unbekannte_variante.
  for (std::string_view v : varianten)
    if (wert == v) return std::string(wert);
  return kh_core::fehlschlag(kh_core::json::unbekannte_variante(wert, varianten));
}

}  // namespace kh_server
