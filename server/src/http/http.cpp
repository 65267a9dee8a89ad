#include "http/http.h"

#include <spdlog/spdlog.h>

#include "gemeinsam/text.h"

namespace kh_server {

namespace {

const char* const TEXT_TYP = "text/plain; charset=utf-8";

int hex_wert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `t`, 0 when it is not one.
std::size_t utf8_laenge(std::string_view t) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > t.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return kh_core::text::ist_gueltiges_utf8(t.substr(0, n)) ? n : 0;
}

}  // namespace

std::string gueltiges_utf8(std::string_view t) {
  std::string aus;
  aus.reserve(t.size());
  while (!t.empty()) {
    std::size_t n = utf8_laenge(t);
    if (n == 0) {
      aus += "\xEF\xBF\xBD";
      n = 1;
    } else {
      aus.append(t.substr(0, n));
    }
    t.remove_prefix(n);
  }
  return aus;
}

namespace {

// "+" as a blank and percent escapes; a broken escape stays as written.
std::string form_dekodieren(std::string_view t) {
  std::string aus;
  aus.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '+') {
      aus += ' ';
    } else if (t[i] == '%' && i + 2 < t.size() && hex_wert(t[i + 1]) >= 0 &&
               hex_wert(t[i + 2]) >= 0) {
      aus += static_cast<char>(hex_wert(t[i + 1]) * 16 + hex_wert(t[i + 2]));
      i += 2;
    } else {
      aus += t[i];
    }
  }
  return gueltiges_utf8(aus);
}

}  // namespace

std::string json_text(const kh_core::json::Wert& wert) {
  return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& wert) {
  return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::string* Anfrage::kopf(std::string_view gesucht) const {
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

Antwort json_antwort(const nlohmann::json& wert, unsigned status) {
  return Antwort{status, {{"content-type", "application/json"}}, json_text(wert)};
}

unsigned status_von(const store::Fehler& fehler) {
  switch (fehler.art()) {
    case store::Fehler::Art::NichtGefunden: return 404;
    case store::Fehler::Art::Ungueltig: return 400;
    case store::Fehler::Art::Datenbank: return 500;
  }
  return 500;
}

Antwort fehler_antwort(const store::Fehler& fehler) {
  if (fehler.art() == store::Fehler::Art::Datenbank)
    spdlog::error("Datenbank: {}", fehler.inhalt());
  nlohmann::ordered_json koerper;
  koerper["fehler"] = fehler.text();
  // Replace rather than throw on bytes that are not UTF-8 (file names in SQLite's messages).
  return Antwort{status_von(fehler), {{"content-type", "application/json"}},
                 koerper.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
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

Query Query::lesen(std::string_view roh) {
  Query q;
  while (!roh.empty()) {
    std::size_t ende = roh.find('&');
    std::string_view stueck = roh.substr(0, ende);
    roh = ende == std::string_view::npos ? std::string_view() : roh.substr(ende + 1);
    if (stueck.empty()) continue;
    std::size_t gleich = stueck.find('=');
    std::string_view s = stueck.substr(0, gleich);
    std::string_view w = gleich == std::string_view::npos ? std::string_view() : stueck.substr(gleich + 1);
    q.paare_.emplace_back(form_dekodieren(s), form_dekodieren(w));
  }
  return q;
}

kh_core::Ergebnis<std::optional<std::string>, std::string> Query::text(
    std::string_view schluessel) const {
  std::optional<std::string> gefunden;
  for (const auto& [s, w] : paare_) {
    if (s != schluessel) continue;
    if (gefunden) return kh_core::fehlschlag(query_doppelt(schluessel));
    gefunden = w;
  }
  return gefunden;
}

kh_core::Ergebnis<std::optional<int64_t>, std::string> Query::ganzzahl(
    std::string_view schluessel) const {
  auto t = text(schluessel);
  KH_TRY(t);
  if (!t.wert()) return std::optional<int64_t>{};
  auto z = query_ganzzahl(*t.wert());
  KH_TRY(z);
  return std::optional<int64_t>{z.wert()};
}

kh_core::Ergebnis<std::optional<bool>, std::string> Query::wahrheit(
    std::string_view schluessel) const {
  auto t = text(schluessel);
  KH_TRY(t);
  if (!t.wert()) return std::optional<bool>{};
  auto w = query_wahrheit(*t.wert());
  KH_TRY(w);
  return std::optional<bool>{w.wert()};
}

kh_core::Ergebnis<std::optional<std::string>, std::string> Query::variante(
    std::string_view schluessel, std::initializer_list<std::string_view> varianten) const {
  auto t = text(schluessel);
  KH_TRY(t);
  if (!t.wert()) return t;
  auto v = query_variante(*t.wert(), varianten);
  KH_TRY(v);
  return t;
}

// ---- query values ----

std::string query_doppelt(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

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
    if (t.size() == 1) return fehlschlag(std::string("invalid digit found in string"));
  }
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
  if (t == "true") return true;
  if (t == "false") return false;
  return kh_core::fehlschlag(std::string("provided string was not `true` or `false`"));
}

kh_core::Ergebnis<std::string, std::string> query_variante(
    std::string_view wert, std::initializer_list<std::string_view> varianten) {
  for (std::string_view v : varianten)
    if (wert == v) return std::string(wert);
  std::string text = "unknown variant `" + std::string(wert) + "`, expected one of ";
  bool erstes = true;
  for (std::string_view v : varianten) {
    if (!erstes) text += ", ";
    text += "`" + std::string(v) + "`";
    erstes = false;
  }
  return kh_core::fehlschlag(std::move(text));
}

}  // namespace kh_server
