/*
 * Fetches a URL body with libcurl under given limits. zerlegen parses the address with curl's URL
 * API and allows https, or http only to a loopback host. holen repeats that check and sets up one
 * easy handle per call. It collects the body through schreiben into a Ziel with a byte cap and
 * turns oversize, transport and non-2xx outcomes into error texts.
 */
#include "update/abruf.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kh_app::update {

namespace {

using kh_core::fehlschlag;

// Deleters for unique_ptr, so each curl handle and each string curl hands out is freed on every
// return path.
struct UrlFrei {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFrei {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TextFrei {
  void operator()(char* t) const { curl_free(t); }
};

void curl_bereit() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only address literals of the loopback net and "localhost" (a name like "127.0.0.1.example.com"
// is not one).
bool loopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

struct Adresse {
  bool ist_loopback = false;
};

kh_core::Ergebnis<Adresse, std::string> zerlegen(std::string_view url) {
  curl_bereit();
  std::unique_ptr<CURLU, UrlFrei> u(curl_url());
  if (!u) return fehlschlag(std::string("out of memory"));
  const std::string text(url);
  if (CURLUcode c = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); c != CURLUE_OK)
    return fehlschlag(std::string(curl_url_strerror(c)));
  char* roh = nullptr;
  // A failed get leaves the pointer null: a missing scheme then compares as "" and is refused, and
  // a missing host counts as not loopback.
  curl_url_get(u.get(), CURLUPART_SCHEME, &roh, 0);
  std::unique_ptr<char, TextFrei> schema(roh);
  roh = nullptr;
  curl_url_get(u.get(), CURLUPART_HOST, &roh, 0);
  std::unique_ptr<char, TextFrei> host(roh);
  const std::string_view s = schema ? schema.get() : "";
  const bool lo = host && loopback(host.get());
  if (s == "https" || (s == "http" && lo)) return Adresse{lo};
  return fehlschlag(std::string("Updates werden nur über https geladen."));
}

struct Ziel {
  std::string koerper;
  std::size_t hoechstens = 0;
  bool zu_gross = false;
};

std::size_t schreiben(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
  auto* ziel = static_cast<Ziel*>(nutzer);
  const std::size_t n = groesse * anzahl;
  // Returning a count other than n makes curl stop with a write error; zu_gross lets holen tell
  // this apart from other failures.
  if (ziel->koerper.size() + n > ziel->hoechstens) {
    ziel->zu_gross = true;
    return 0;
  }
  ziel->koerper.append(daten, n);
  return n;
}

}  // namespace

kh_core::Ergebnis<void, std::string> adresse_pruefen(std::string_view url) {
  auto a = zerlegen(url);
  KH_TRY(a);
  return kh_core::Ok{};
}

kh_core::Ergebnis<std::string, std::string> holen(const std::string& url,
                                                  const AbrufGrenzen& grenzen) {
  auto adresse = zerlegen(url);
  KH_TRY(adresse);
  std::unique_ptr<CURL, CurlFrei> c(curl_easy_init());
  if (!c) return fehlschlag(std::string("error sending request: curl"));

  Ziel ziel;
  ziel.hoechstens = grenzen.hoechstens;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may only go to https, even when the first request was plain http to loopback.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from raising signals for its timeouts, so calls from any thread leave the process's
  // signal handling alone.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(grenzen.verbinden.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(grenzen.gesamt.count()));
  // Lets curl refuse a body whose announced length is over the cap; a body without an announced
  // length is stopped by schreiben.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(grenzen.hoechstens));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Merivo-Updater");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, schreiben);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ziel);
  // A proxy has no business with the local machine.
  if (adresse->ist_loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  const CURLcode code = curl_easy_perform(h);
  if (ziel.zu_gross || code == CURLE_FILESIZE_EXCEEDED)
    return fehlschlag(std::string("Die Antwort des Update-Servers ist zu groß."));
  if (code != CURLE_OK)
    return fehlschlag(std::string("error sending request: ") + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300)
    return fehlschlag("Der Update-Server antwortete mit Status " + std::to_string(status) + ".");
  return std::move(ziel.koerper);
}

}  // namespace kh_app::update
