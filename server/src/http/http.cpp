#include "http/http.h"

#include <charconv>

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

Antwort fehler_antwort(const store::Fehler& fehler) {
  store::HttpForm form = store::http_form(fehler);
  return Antwort{form.status, {{"content-type", "application/json"}}, std::move(form.koerper)};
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
    if (gefunden) return kh_core::fehlschlag("duplicate field `" + std::string(schluessel) + "`");
    gefunden = w;
  }
  return gefunden;
}

kh_core::Ergebnis<std::optional<int64_t>, std::string> Query::ganzzahl(
    std::string_view schluessel) const {
  auto t = text(schluessel);
  if (!t) return kh_core::fehlschlag(std::move(t).fehler());
  if (!t.wert()) return std::optional<int64_t>{};
  const std::string& s = *t.wert();
  std::string_view ziffern = s;
  if (!ziffern.empty() && ziffern[0] == '+') ziffern.remove_prefix(1);
  int64_t zahl = 0;
  auto [ende, fehler] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), zahl);
  if (ziffern.empty() || (ziffern[0] == '-' && ziffern.size() == 1))
    return kh_core::fehlschlag(std::string("cannot parse integer from empty string"));
  if (fehler == std::errc::result_out_of_range)
    return kh_core::fehlschlag(std::string("number too large to fit in target type"));
  if (fehler != std::errc() || ende != ziffern.data() + ziffern.size())
    return kh_core::fehlschlag(std::string("invalid digit found in string"));
  return std::optional<int64_t>{zahl};
}

kh_core::Ergebnis<std::optional<bool>, std::string> Query::wahrheit(
    std::string_view schluessel) const {
  auto t = text(schluessel);
  if (!t) return kh_core::fehlschlag(std::move(t).fehler());
  if (!t.wert()) return std::optional<bool>{};
  if (*t.wert() == "true") return std::optional<bool>{true};
  if (*t.wert() == "false") return std::optional<bool>{false};
  return kh_core::fehlschlag(std::string("provided string was not `true` or `false`"));
}

kh_core::Ergebnis<std::optional<std::string>, std::string> Query::variante(
    std::string_view schluessel, std::initializer_list<std::string_view> varianten) const {
  auto t = text(schluessel);
  if (!t) return kh_core::fehlschlag(std::move(t).fehler());
  if (!t.wert()) return t;
  for (std::string_view v : varianten)
    if (*t.wert() == v) return t;
  std::string text = "unknown variant `" + *t.wert() + "`, expected one of ";
  bool erstes = true;
  for (std::string_view v : varianten) {
    if (!erstes) text += ", ";
    text += "`" + std::string(v) + "`";
    erstes = false;
  }
  return kh_core::fehlschlag(std::move(text));
}

}  // namespace kh_server
