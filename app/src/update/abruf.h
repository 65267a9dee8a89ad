// Fetching the release description and the archive over HTTPS with libcurl.
//
// Only https addresses are fetched, with certificate and host checks; plain http is accepted
// for loopback hosts alone (a local test server). Redirects may only lead to https. Proxies come
// from the usual environment variables. Connect and transfer have time limits, and the body may
// not grow beyond the given cap.
//
// Error texts never carry the address: a transport failure reads "error sending request: "
// and curl's general description of the failure, a status of 400 or more "Der Update-Server
// antwortete mit Status {n}." Blocking; safe from any thread (one transfer per call).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_app::update {

struct AbrufGrenzen {
  std::size_t hoechstens;              // bytes of the body
  std::chrono::seconds verbinden{15};  // connect
  std::chrono::seconds gesamt;         // the whole transfer
};

inline constexpr AbrufGrenzen BESCHREIBUNG_GRENZEN{1u << 20, std::chrono::seconds(15),
                                                   std::chrono::seconds(60)};
inline constexpr AbrufGrenzen ARCHIV_GRENZEN{200u << 20, std::chrono::seconds(15),
                                             std::chrono::seconds(1800)};

// Ok when `url` parses and may be fetched (https, or http to a loopback host); else the
// parser's message or the reason.
kh_core::Ergebnis<void, std::string> adresse_pruefen(std::string_view url);

// The body of a GET on `url` (status 2xx after redirects).
kh_core::Ergebnis<std::string, std::string> holen(const std::string& url,
                                                  const AbrufGrenzen& grenzen);

}  // namespace kh_app::update
