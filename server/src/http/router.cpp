/*
 * Splits every route's path into segments once, when the router is built, and matches each request
 * in three steps. First the best-fitting pattern is chosen by path alone, then a route with that
 * exact path text and the sent method. If there is none, the answer lists the allowed methods.
 * Last, the parameter segments are percent-decoded, and an {id} is read as a signed 64-bit
 * integer.
 */
#include "http/router.h"

#include <charconv>

#include "gemeinsam/text.h"

namespace kh_server {

namespace {

// One leading slash is dropped and a trailing slash leaves an empty last segment, so
// "/api/status/" has three segments and does not fit "/api/status".
std::vector<std::string_view> segmente(std::string_view pfad) {
  std::vector<std::string_view> aus;
  if (!pfad.empty() && pfad.front() == '/') pfad.remove_prefix(1);
  while (true) {
    std::size_t ende = pfad.find('/');
    aus.push_back(pfad.substr(0, ende));
    if (ende == std::string_view::npos) break;
    pfad.remove_prefix(ende + 1);
  }
  return aus;
}

// "{}" is too short to be a parameter, so it is compared as a literal.
bool ist_parameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// How well `muster` fits the request's segments: none when it does not fit; otherwise one bit
// per segment, the first segment highest (set = literal), so that comparing two fits of the same
// length as numbers prefers the earlier literal. Patterns have far fewer than 64 segments.
std::optional<uint64_t> passung(const std::vector<std::string_view>& muster,
                                const std::vector<std::string_view>& anfrage) {
  if (muster.size() != anfrage.size()) return std::nullopt;
  uint64_t literale = 0;
  for (std::size_t i = 0; i < muster.size(); ++i) {
    // Example: "/api/kategorien/reihenfolge" scores 0b111 = 7 against "/api/kategorien/5", so it
    // beats "/api/kategorien/{id}" at 0b110 = 6.
    literale <<= 1;
    if (ist_parameter(muster[i])) {
      if (anfrage[i].empty()) return std::nullopt;
    } else {
      if (muster[i] != anfrage[i]) return std::nullopt;
      literale |= 1;
    }
  }
  return literale;
}

std::optional<int64_t> id_lesen(std::string_view text) {
  std::string_view ziffern = text;
  if (!ziffern.empty() && ziffern.front() == '+') ziffern.remove_prefix(1);
  // Only one '+' is allowed: "++5" is refused. from_chars itself takes a '-', and overflow or
  // trailing characters give nullopt.
  if (ziffern.empty() || ziffern.front() == '+') return std::nullopt;
  int64_t zahl = 0;
  auto [ende, fehler] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), zahl);
  if (fehler != std::errc() || ende != ziffern.data() + ziffern.size()) return std::nullopt;
  return zahl;
}

bool passt_methode(Methode methode, std::string_view gesendet) {
  if (gesendet == "HEAD") return methode == Methode::Get;
  return gesendet == methoden_text(methode);
}

}  // namespace

const char* methoden_text(Methode methode) {
  switch (methode) {
    case Methode::Get: return "GET";
    case Methode::Post: return "POST";
    case Methode::Put: return "PUT";
    case Methode::Patch: return "PATCH";
    case Methode::Delete: return "DELETE";
  }
  // Reached only for a value outside the enum.
  return "GET";
}

Router::Router(std::vector<Route> routen, Zustand zustand)
    : routen_(std::move(routen)), zustand_(std::move(zustand)) {
  muster_.reserve(routen_.size());
  for (const Route& r : routen_) muster_.push_back(segmente(r.pfad));
}

Treffer Router::suchen(std::string_view methode, std::string_view pfad) const {
  const auto anfrage = segmente(pfad);

  // The best-fitting path pattern, whatever the method.
  std::optional<std::size_t> bestes;
  uint64_t beste_passung = 0;
  for (std::size_t i = 0; i < routen_.size(); ++i) {
    auto p = passung(muster_[i], anfrage);
    // The strict comparison keeps the earliest of equal fits.
    if (p && (!bestes || *p > beste_passung)) {
      bestes = i;
      beste_passung = *p;
    }
  }
  Treffer t;
  if (!bestes) return t;
  const std::string_view bester_pfad = routen_[*bestes].pfad;

  // The method is checked against routes with the same path text only; if several fit, the last
  // one wins.
  for (const Route& r : routen_)
    if (r.pfad == bester_pfad && passt_methode(r.methode, methode)) t.route = &r;
  if (!t.route) {
    std::string allow;
    for (const Route& r : routen_) {
      if (r.pfad != bester_pfad) continue;
      if (!allow.empty()) allow += ",";
      allow += methoden_text(r.methode);
      if (r.methode == Methode::Get) allow += ",HEAD";
    }
    t.art = Treffer::Art::FalscheMethode;
    t.allow = std::move(allow);
    return t;
  }

  const auto& muster = muster_[*bestes];
  for (std::size_t i = 0; i < muster.size(); ++i) {
    if (muster[i] == "{id}") {
      // Decoded before it is read, so "%35" gives the id 5.
      std::string text = prozent_dekodieren(anfrage[i], false);
      auto id = id_lesen(text);
      if (!id) {
        t.art = Treffer::Art::UngueltigerPfad;
        t.route = nullptr;
        // The answer is UTF-8 text: a decoded segment that is not valid text is shown replaced.
        t.fehler = "Invalid URL: Cannot parse `" + kh_core::text::gueltiges_utf8(text) + "` to a `i64`";
        return t;
      }
      t.id = *id;
    } else if (ist_parameter(muster[i])) {
      t.name = prozent_dekodieren(anfrage[i], false);
    }
  }
  t.art = Treffer::Art::Route;
  return t;
}

}  // namespace kh_server
