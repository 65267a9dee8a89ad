#include "http/sitzung.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <vector>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

#include "gemeinsam/datei.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "http/http.h"
#include "http/listen_speicher.h"
#include "http/peer.h"
#include "laufzeit/laufzeit.h"

namespace kh_server {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using beast::error_code;

namespace {

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

constexpr auto LESE_ZEIT = std::chrono::seconds(30);
constexpr auto SCHREIB_ZEIT = std::chrono::seconds(30);
constexpr std::size_t GROSSE_ANTWORT = 1024 * 1024;
// Beast reads at most 64 KiB at a time, and no more than the buffer has room for: a body is read
// with this much room (instead of a few hundred bytes per read), given back afterwards.
constexpr std::size_t KOERPER_LESEPUFFER = 64 * 1024;
// A body that is thrown away is read this much at a time, without the parser.
constexpr std::size_t VERWERF_PUFFER = 256 * 1024;
// The first stage of a body of declared length that is checked as JSON before the rest is read.
constexpr std::size_t ERSTE_PRUEFSTUFE = 64 * 1024;

// A body that is read and thrown away, so that a request whose route reads no body leaves the
// connection ready for the next request.
struct VerwerfenBody {
  struct value_type {};
  struct reader {
    template <bool IstAnfrage, class Felder>
    reader(http::header<IstAnfrage, Felder>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class Puffer>
    std::size_t put(const Puffer& puffer, error_code& ec) {
      ec = {};
      return asio::buffer_size(puffer);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

bool ist_json_typ(std::string_view typ) {
  std::string_view mime = kh_core::text::trimmen(typ.substr(0, typ.find(';')));
  std::string klein = kh_core::text::ascii_klein(mime);
  if (klein == "application/json") return true;
  return klein.starts_with("application/") && klein.ends_with("+json") &&
         klein.size() > std::string_view("application/+json").size();
}

bool nur_ziffern(std::string_view t) {
  if (t.empty() || t.size() > 5) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

using Kopfleser = http::request_parser<http::empty_body>;

// Holds back partial segments while it lives, so an answer's header and the start of its body
// leave in one segment although they are written separately.
class Korken {
 public:
  explicit Korken(int fd) : fd_(fd) { setzen(1); }
  ~Korken() { setzen(0); }
  Korken(const Korken&) = delete;
  Korken& operator=(const Korken&) = delete;

 private:
  void setzen(int an) const { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &an, sizeof an); }
  int fd_;
};

// Large answers leave megabytes in the allocator's pools, and the kept list answers hold more.
// Both go back to the system once no large answer has been written for a moment: giving them
// back after every answer would make a burst of list reads fault the same memory in again.
class Rueckgabe {
 public:
  static Rueckgabe& prozess() {
    static Rueckgabe* r = new Rueckgabe;  // never destroyed: timers may fire while exiting
    return *r;
  }

  void nach_grosser_antwort(const asio::any_io_executor& executor) {
    plan_.gesperrt([&](Plan& p) {
      p.letzte = std::chrono::steady_clock::now();
      if (p.geplant) return;
      p.geplant = true;
      warten(std::make_shared<asio::steady_timer>(executor), p.letzte + RUHE);
    });
  }

 private:
  static constexpr auto RUHE = std::chrono::milliseconds(500);

  struct Plan {
    std::chrono::steady_clock::time_point letzte;  // when the last large answer was written
    bool geplant = false;                          // a timer is waiting
  };

  // Arms the timer; called with the plan's lock held (arming takes no lock of its own).
  void warten(std::shared_ptr<asio::steady_timer> wecker, std::chrono::steady_clock::time_point bis) {
    wecker->expires_at(bis);
    wecker->async_wait([this, wecker](error_code ec) mutable {
      const bool zurueckgeben = plan_.gesperrt([&](Plan& p) {
        if (!ec && std::chrono::steady_clock::now() - p.letzte < RUHE) {
          warten(std::move(wecker), p.letzte + RUHE);
          return false;
        }
        p.geplant = false;
        return !ec;
      });
      if (!zurueckgeben) return;
      ListenSpeicher::prozess().leeren();
      ::malloc_trim(0);
    });
  }

  Gesperrt<Plan> plan_;
};

// Marks the end of a large answer or of a request with a large body when it goes, however the
// request ended (written, reader gone, cut off after the write deadline): the memory it held goes
// back once the server has been quiet for a moment, also when no later answer is ever written.
class Grossmeldung {
 public:
  Grossmeldung(bool gross, asio::any_io_executor executor) : gross_(gross), executor_(std::move(executor)) {}
  Grossmeldung(const Grossmeldung&) = delete;
  Grossmeldung& operator=(const Grossmeldung&) = delete;
  ~Grossmeldung() {
    if (gross_) Rueckgabe::prozess().nach_grosser_antwort(executor_);
  }

 private:
  bool gross_;
  asio::any_io_executor executor_;
};

// Bodies held at the same time (read, parsed, handled) together stay within KOERPER_GRENZE, so
// many large bodies at once cannot take the machine's memory. Bodies up to KLEINER_KOERPER, the
// API's everyday requests, are not counted and never wait. Shared by the sessions of one server.
constexpr uint64_t KLEINER_KOERPER = 64 * 1024;
constexpr auto BUDGET_WARTEZEIT = std::chrono::seconds(10);

class Koerperbudget {
 public:
  bool nehmen(uint64_t n) {
    uint64_t belegt = belegt_.load();
    do {
      if (belegt + n > KOERPER_GRENZE) return false;
    } while (!belegt_.compare_exchange_weak(belegt, belegt + n));
    return true;
  }
  void geben(uint64_t n) { belegt_ -= n; }

 private:
  std::atomic<uint64_t> belegt_{0};
};

// A share of the budget, returned when it goes.
class Beleg {
 public:
  Beleg(std::shared_ptr<Koerperbudget> budget, uint64_t n) : budget_(std::move(budget)), n_(n) {}
  Beleg(Beleg&& b) noexcept : budget_(std::move(b.budget_)), n_(b.n_) {}
  Beleg& operator=(Beleg&&) = delete;
  ~Beleg() {
    if (budget_) budget_->geben(n_);
  }

 private:
  std::shared_ptr<Koerperbudget> budget_;
  uint64_t n_;
};

struct Ausgang {
  Antwort antwort;
  bool schliessen = false;  // the body could not be skipped safely: end the connection after it
};

// The framing this server understands: one Host, and a body either of declared length or
// chunked. Any other transfer coding leaves the body's end unknown, so its bytes could run as a
// second request: refused, and the connection ends.
std::optional<Ausgang> rahmen_pruefen(const http::request<http::empty_body>& k) {
  if (k.count(http::field::host) > 1) return Ausgang{text_antwort(400, "Host mehrfach angegeben"), true};
  const auto codierung = k.count(http::field::transfer_encoding);
  if (codierung == 0) return std::nullopt;
  const auto it = k.find(http::field::transfer_encoding);
  if (codierung > 1 || k.count(http::field::content_length) > 0 ||
      !kh_core::text::ascii_gleich_ohne_fall(kh_core::text::trimmen(sv(it->value())), "chunked"))
    return Ausgang{text_antwort(400, "Transfer-Encoding nicht unterstützt"), true};
  return std::nullopt;
}

class Sitzung {
 public:
  Sitzung(beast::tcp_stream stream, std::shared_ptr<const Router> router, uint16_t port,
          std::shared_ptr<Koerperbudget> budget)
      : stream_(std::move(stream)), router_(std::move(router)), port_(port), budget_(std::move(budget)) {}

  asio::awaitable<void> laufen() {
    try {
      for (;;) {
        const bool weiter = co_await eine_anfrage();
        if (!weiter) break;
      }
    } catch (const std::exception& e) {
      spdlog::debug("Verbindung: {}", e.what());
    }
    co_await auslaufen();
  }

  // Closes gently: stop sending, then take in what the client still sends (a body that was not
  // read) for a short while, so the client reads the answer instead of a reset.
  asio::awaitable<void> auslaufen() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    stream_.expires_after(std::chrono::seconds(2));
    std::size_t gelesen = 0;
    std::vector<char> rest(VERWERF_PUFFER);
    while (gelesen < 64u * 1024u * 1024u) {
      std::size_t n = co_await stream_.async_read_some(
          asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      gelesen += n;
    }
    stream_.socket().close(ec);
  }

 private:
  // One request and its answer; false when the connection ends.
  asio::awaitable<bool> eine_anfrage() {
    auto kopf = std::make_unique<Kopfleser>();
    kopf->header_limit(64 * 1024);
    // The limit belongs to the routes that read a body; it is checked there.
    kopf->body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    stream_.expires_after(LESE_ZEIT);
    co_await http::async_read_header(stream_, puffer_, *kopf,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
          ec == asio::error::eof)
        co_return false;
      co_await schreiben(text_antwort(400, "Bad Request"), 11, false, false);
      co_return false;
    }
    const unsigned version = kopf->get().version();
    const bool kopf_anfrage = kopf->get().method() == http::verb::head;
    bool weiter = kopf->get().keep_alive();
    Ausgang e = co_await bearbeiten(kopf);
    beleg_.reset();
    weiter = weiter && !e.schliessen;
    // `kopf` is empty when the body was read through another parser.
    if (kopf && !kopf->is_done() && !e.schliessen) {
      // Body not read by the route: skip it, unless the client waits for a 100 Continue that
      // never came (then it may or may not send the body, so the connection cannot be reused).
      if (expect_continue(kopf->get()))
        weiter = false;
      else if (weiter) {
        // (GCC 12 miscompiles co_await inside && and ||; keep it a statement of its own.)
        const bool uebersprungen = co_await verwerfen(std::move(kopf));
        weiter = uebersprungen;
      }
    }
    co_await schreiben(std::move(e.antwort), version, kopf_anfrage, weiter);
    co_return weiter;
  }

  static bool expect_continue(const http::request<http::empty_body>& k) {
    auto it = k.find(http::field::expect);
    return it != k.end() && kh_core::text::ascii_gleich_ohne_fall(
                                kh_core::text::trimmen(sv(it->value())), "100-continue");
  }

  // One request: where it comes from, which route it meets, its body, the route's answer.
  asio::awaitable<Ausgang> bearbeiten(std::unique_ptr<Kopfleser>& kopf) {
    const auto& k = kopf->get();
    if (auto abweisung = rahmen_pruefen(k)) co_return std::move(*abweisung);
    // Owned copies: reading the body below replaces the header parser, and with it the message
    // these would otherwise view.
    const std::string_view ziel = sv(k.target());
    const auto frage = ziel.find('?');
    const std::string pfad(ziel.substr(0, frage));
    const std::string query(frage == std::string_view::npos ? std::string_view() : ziel.substr(frage + 1));
    if (auto abweisung = herkunft_pruefen(k, pfad)) co_return std::move(*abweisung);

    Treffer t = router_->suchen(sv(k.method_string()), pfad);
    if (auto ohne_route = ohne_route_antwort(t)) co_return std::move(*ohne_route);
    Anfrage anfrage = anfrage_bauen(k, t, pfad, query);

    Koerper art = t.route->koerper;
    auto typ = k.find(http::field::content_type);
    if (art == Koerper::JsonWennTyp && typ == k.end()) art = Koerper::Kein;
    if (art != Koerper::Kein) {
      if (typ == k.end() || !ist_json_typ(sv(typ->value())))
        co_return Ausgang{text_antwort(415, "Expected request with `Content-Type: application/json`")};
      if (t.route->vorpruefung) {
        // Refused on its headers: answered at once, and the connection ends after the answer
        // (taking in what the client still sends for a moment, see auslaufen), so the body is
        // never read into memory, let alone parsed.
        std::optional<Antwort> abweisung = co_await t.route->vorpruefung(anfrage);
        if (abweisung) co_return Ausgang{std::move(*abweisung), true};
      }
      auto gelesen = co_await koerper_lesen(kopf);
      if (!gelesen) co_return std::move(gelesen).fehler();
      anfrage.koerper = std::move(gelesen).wert();
    }

    try {
      Antwort antwort = co_await t.route->handler(std::move(anfrage));
      co_return Ausgang{std::move(antwort)};
    } catch (const std::exception& e) {
      spdlog::error("Anfrage {}: {}", pfad, e.what());
      co_return Ausgang{text_antwort(500, "Interner Fehler")};
    }
  }

  // The refusal of a request from elsewhere: a foreign Host always; a foreign Origin or a
  // cross-site fetch except on /mcp, whose clients are no browsers.
  std::optional<Ausgang> herkunft_pruefen(const http::request<http::empty_body>& k,
                                          const std::string& pfad) const {
    auto host = k.find(http::field::host);
    if (host == k.end() || !host_erlaubt(sv(host->value()), port_))
      return Ausgang{text_antwort(403, "Host nicht erlaubt")};
    if (pfad == "/mcp") return std::nullopt;
    for (auto it = k.find(http::field::origin); it != k.end() && it->name() == http::field::origin; ++it)
      if (!origin_erlaubt(sv(it->value()), port_)) return Ausgang{text_antwort(403, "Origin nicht erlaubt")};
    for (auto [it, ende] = k.equal_range("sec-fetch-site"); it != ende; ++it)
      if (!fetch_site_erlaubt(sv(it->value())))
        return Ausgang{text_antwort(403, "Seitenübergreifende Anfrage nicht erlaubt")};
    return std::nullopt;
  }

  // The answer when the path meets no route: unknown, wrong method, or a bad id.
  static std::optional<Ausgang> ohne_route_antwort(const Treffer& t) {
    switch (t.art) {
      case Treffer::Art::Unbekannt: return Ausgang{text_antwort(404, "")};
      case Treffer::Art::FalscheMethode: {
        Antwort a = text_antwort(405, "");
        a.koepfe.push_back({"allow", t.allow});
        return Ausgang{std::move(a)};
      }
      case Treffer::Art::UngueltigerPfad: return Ausgang{text_antwort(400, t.fehler)};
      case Treffer::Art::Route: break;
    }
    return std::nullopt;
  }

  Anfrage anfrage_bauen(const http::request<http::empty_body>& k, Treffer& t, const std::string& pfad,
                        const std::string& query) {
    Anfrage anfrage;
    anfrage.zustand = router_->zustand();
    anfrage.zustand.kunde = stream_.socket().native_handle();
    anfrage.methode = k.method() == http::verb::head ? "GET" : std::string(sv(k.method_string()));
    anfrage.pfad = pfad;
    anfrage.query = query;
    anfrage.id = t.id;
    anfrage.name = std::move(t.name);
    for (const auto& feld : k)
      anfrage.koepfe.push_back(
          Kopf{kh_core::text::ascii_klein(sv(feld.name_string())), std::string(sv(feld.value()))});
    return anfrage;
  }

  // Reads the body up to the limit; a longer body or a broken one is the rejection.
  asio::awaitable<kh_core::Ergebnis<std::string, Ausgang>> koerper_lesen(
      std::unique_ptr<Kopfleser>& kopf) {
    // A declared length is checked at once; a chunked body is counted while it is read.
    if (auto laenge = kopf->content_length(); laenge && *laenge > KOERPER_GRENZE)
      co_return kh_core::fehlschlag(Ausgang{
          text_antwort(413, "Failed to buffer the request body: length limit exceeded"), true});
    // A chunked body's length is unknown: it counts as the largest allowed.
    const uint64_t anteil = kopf->content_length().value_or(KOERPER_GRENZE);
    if (anteil > KLEINER_KOERPER) {
      const bool bekommen = co_await budget_nehmen(anteil);
      if (!bekommen)
        co_return kh_core::fehlschlag(Ausgang{
            text_antwort(503, "Zu viele große Anfragen gleichzeitig; bitte gleich noch einmal versuchen"),
            true});
    }
    if (expect_continue(kopf->get()) && !kopf->is_done()) {
      http::response<http::empty_body> weiter{http::status::continue_, kopf->get().version()};
      stream_.expires_after(SCHREIB_ZEIT);
      co_await http::async_write(stream_, weiter, asio::use_awaitable);
    }
    if (auto laenge = kopf->content_length()) {
      kopf.reset();
      std::string koerper;
      std::optional<kh_core::json::SyntaxFehler> fehler;
      const error_code ec = co_await laenge_lesen(koerper, static_cast<std::size_t>(*laenge), fehler);
      if (ec)
        co_return kh_core::fehlschlag(Ausgang{
            text_antwort(400, "Failed to buffer the request body: " + ec.message()), true});
      if (fehler) {
        // What the route's parse would answer; the rest is skipped without being kept.
        const uint64_t rest = *laenge - koerper.size();
        std::string().swap(koerper);
        const bool uebersprungen = co_await laenge_verwerfen(rest);
        co_return kh_core::fehlschlag(Ausgang{json_syntax_abweisung(fehler->text()), !uebersprungen});
      }
      grosser_koerper_ = koerper.size() > KLEINER_KOERPER;
      co_return koerper;
    }
    http::request_parser<http::string_body> leser{std::move(*kopf)};
    kopf.reset();
    leser.body_limit(KOERPER_GRENZE);
    error_code ec;
    stream_.expires_after(LESE_ZEIT);
    puffer_.reserve(KOERPER_LESEPUFFER);
    co_await http::async_read(stream_, puffer_, leser, asio::redirect_error(asio::use_awaitable, ec));
    puffer_.shrink_to_fit();
    if (ec == http::error::body_limit)
      co_return kh_core::fehlschlag(Ausgang{
          text_antwort(413, "Failed to buffer the request body: length limit exceeded"), true});
    if (ec)
      co_return kh_core::fehlschlag(Ausgang{
          text_antwort(400, "Failed to buffer the request body: " + ec.message()), true});
    grosser_koerper_ = leser.get().body().size() > KLEINER_KOERPER;
    co_return std::move(leser.get().body());
  }

  // A body of declared length goes straight from the socket into its string, in reads as large
  // as the data at hand, instead of 64 KiB at a time through the parser's buffer and a copy.
  // The bytes of it already read with the header come first; the error is the one the parser
  // would give (an early end is "partial message").
  // It is read in stages growing fourfold, each checked as the start of a JSON text: a body that
  // is not JSON is found near its first bad byte (`fehler`, `koerper` then holds what was read),
  // instead of after all of it has been stored.
  asio::awaitable<error_code> laenge_lesen(std::string& koerper, std::size_t laenge,
                                           std::optional<kh_core::json::SyntaxFehler>& fehler) {
    koerper.reserve(laenge);
    const std::size_t schon = std::min(puffer_.size(), laenge);
    koerper.resize(schon);
    asio::buffer_copy(asio::buffer(koerper.data(), schon), puffer_.data());
    puffer_.consume(schon);
    error_code ec;
    stream_.expires_after(LESE_ZEIT);
    for (std::size_t stufe = std::max(schon, ERSTE_PRUEFSTUFE);;) {
      const std::size_t bis = std::min(stufe, laenge);
      if (koerper.size() < bis) {
        const std::size_t von = koerper.size();
        koerper.resize(bis);
        co_await asio::async_read(stream_, asio::buffer(koerper.data() + von, bis - von),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (bis == laenge) break;
      fehler = kh_core::json::anfang_pruefen(koerper);
      if (fehler) break;
      stufe = bis * 4;
    }
    if (ec == asio::error::eof) ec = http::error::partial_message;
    co_return ec;
  }

  // Takes `n` bytes of the shared budget for this request, waiting a while for other large
  // bodies to finish; false when the budget stayed used up.
  asio::awaitable<bool> budget_nehmen(uint64_t n) {
    const auto ende = std::chrono::steady_clock::now() + BUDGET_WARTEZEIT;
    while (!budget_->nehmen(n)) {
      if (std::chrono::steady_clock::now() >= ende) co_return false;
      asio::steady_timer pause(stream_.get_executor(), std::chrono::milliseconds(20));
      error_code ec;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    beleg_.emplace(budget_, n);
    co_return true;
  }

  asio::awaitable<bool> verwerfen(std::unique_ptr<Kopfleser> kopf) {
    if (auto laenge = kopf->content_length()) {
      const bool gelesen = co_await laenge_verwerfen(*laenge);
      co_return gelesen;
    }
    http::request_parser<VerwerfenBody> leser{std::move(*kopf)};
    leser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    stream_.expires_after(LESE_ZEIT);
    puffer_.reserve(KOERPER_LESEPUFFER);
    co_await http::async_read(stream_, puffer_, leser, asio::redirect_error(asio::use_awaitable, ec));
    puffer_.shrink_to_fit();
    co_return !ec;
  }

  // A body of declared length is skipped without the parser, in reads as large as the data at
  // hand; false when the connection ended first.
  asio::awaitable<bool> laenge_verwerfen(uint64_t rest) {
    const std::size_t schon = static_cast<std::size_t>(std::min<uint64_t>(puffer_.size(), rest));
    puffer_.consume(schon);
    rest -= schon;
    std::vector<char> ablage(static_cast<std::size_t>(std::min<uint64_t>(rest, VERWERF_PUFFER)));
    error_code ec;
    stream_.expires_after(LESE_ZEIT);
    while (rest > 0 && !ec) {
      const auto stueck = static_cast<std::size_t>(std::min<uint64_t>(rest, ablage.size()));
      rest -= co_await stream_.async_read_some(asio::buffer(ablage.data(), stueck),
                                               asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }

  asio::awaitable<void> schreiben(Antwort antwort, unsigned version, bool nur_kopf,
                                  bool offen_halten) {
    http::response_header<> kopf;
    kopf.result(static_cast<http::status>(antwort.status));
    kopf.version(version ? version : 11);
    for (auto& k : antwort.koepfe) kopf.insert(k.name, k.wert);
    kopf.set(http::field::cache_control, "no-store");
    kopf.set("x-content-type-options", "nosniff");
    if (antwort.teile) {
      co_await teile_senden(std::move(kopf), *antwort.teile, nur_kopf, offen_halten);
      co_return;
    }
    http::response<http::string_body> res{std::move(kopf)};
    res.body() = std::move(antwort.koerper);
    res.keep_alive(offen_halten);
    res.prepare_payload();
    if (nur_kopf) res.body().clear();
    const Grossmeldung meldung(res.body().size() > GROSSE_ANTWORT || grosser_koerper_,
                               stream_.get_executor());
    grosser_koerper_ = false;
    stream_.expires_after(SCHREIB_ZEIT);
    co_await http::async_write(stream_, res, asio::use_awaitable);
  }

  // A body in pieces: the header through Beast, then the pieces in gathered writes as they are
  // held in memory.
  asio::awaitable<void> teile_senden(http::response_header<> kopf, const Teiltext& text,
                                     bool nur_kopf, bool offen_halten) {
    http::response<http::empty_body> res{std::move(kopf)};
    res.keep_alive(offen_halten);
    res.content_length(text.groesse());
    auto& socket = stream_.socket();
    const Korken korken(socket.native_handle());
    stream_.expires_after(SCHREIB_ZEIT);
    http::response_serializer<http::empty_body> schreiber{res};
    const Grossmeldung meldung((!nur_kopf && text.groesse() > GROSSE_ANTWORT) || grosser_koerper_,
                               stream_.get_executor());
    grosser_koerper_ = false;
    co_await http::async_write_header(stream_, schreiber, asio::use_awaitable);
    if (!nur_kopf) co_await koerper_senden(text);
  }

  asio::awaitable<void> koerper_senden(const Teiltext& text) {
    auto& socket = stream_.socket();
    // The same deadline as any other answer: a reader that stops reading is cut off.
    asio::steady_timer wache(stream_.get_executor(), SCHREIB_ZEIT);
    wache.async_wait([&socket](error_code ec) {
      if (!ec) socket.cancel(ec);
    });
    socket.native_non_blocking(true);
    kh_core::datei::Sammelschrift schrift(text.stuecke());
    while (!schrift.fertig()) {
      const ssize_t n = schrift.schreiben(socket.native_handle());
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        co_await socket.async_wait(tcp::socket::wait_write, asio::use_awaitable);
        continue;
      }
      throw boost::system::system_error(n < 0 ? errno : EIO, boost::system::system_category(),
                                        "writev");
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer puffer_;
  bool grosser_koerper_ = false;  // this request's body was over KLEINER_KOERPER
  std::shared_ptr<const Router> router_;
  uint16_t port_;
  std::shared_ptr<Koerperbudget> budget_;
  std::optional<Beleg> beleg_;  // this request's share of the budget, while its body lives
};

asio::awaitable<void> sitzung(tcp::socket socket, std::shared_ptr<const Router> router,
                              uint16_t port, std::shared_ptr<Koerperbudget> budget) {
  Sitzung s(beast::tcp_stream(std::move(socket)), std::move(router), port, std::move(budget));
  co_await s.laufen();
}

}  // namespace

bool host_erlaubt(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    auto zu = name.find(']');
    if (zu == std::string_view::npos) return false;
    std::string_view rest = name.substr(zu + 1);
    if (!rest.empty() && !(rest[0] == ':' && nur_ziffern(rest.substr(1)))) return false;
    return name.substr(0, zu + 1) == "[::1]";
  }
  auto doppelpunkt = name.find(':');
  if (doppelpunkt != std::string_view::npos) {
    if (!nur_ziffern(name.substr(doppelpunkt + 1))) return false;
    name = name.substr(0, doppelpunkt);
  }
  return name == "127.0.0.1" || kh_core::text::ascii_gleich_ohne_fall(name, "localhost");
}

bool host_erlaubt(std::string_view host, uint16_t port) {
  if (!host_erlaubt(host)) return false;
  const auto zu = host.rfind(']');
  const auto doppelpunkt = host.rfind(':');
  if (doppelpunkt == std::string_view::npos || (zu != std::string_view::npos && doppelpunkt < zu))
    return true;
  return host.substr(doppelpunkt + 1) == std::to_string(port);
}

bool fetch_site_erlaubt(std::string_view wert) {
  const std::string_view w = kh_core::text::trimmen(wert);
  return w == "same-origin" || w == "none";
}

bool origin_erlaubt(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

asio::awaitable<void> bedienen(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                               uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  // Bodies in pieces go out with writev, which cannot be told not to signal: a reader that has
  // gone must come back as EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto budget = std::make_shared<Koerperbudget>();
  for (;;) {
    error_code ec;
    // A strand only on a context run by several threads: on the runtime's own one-thread
    // contexts it would only add a queue and a lock to every step of the session.
    const auto arbeiter = naechster_arbeiter(executor);
    tcp::socket socket(ein_faden(arbeiter) ? arbeiter : asio::make_strand(arbeiter));
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning, then go on.
      spdlog::warn("Verbindung nicht angenommen: {}", ec.message());
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (!peer_erlaubt(socket)) {
      // Another account on this machine: closed unread. Said once, not once per attempt.
      static std::atomic<bool> gemeldet{false};
      if (!gemeldet.exchange(true))
        spdlog::warn("Verbindung eines anderen Benutzers abgewiesen (weitere werden nicht gemeldet)");
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto ziel = socket.get_executor();
    asio::co_spawn(ziel, sitzung(std::move(socket), router, port, budget), asio::detached);
  }
}

}  // namespace kh_server
