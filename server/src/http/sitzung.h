// The HTTP side of the server: the accept loop and one session per connection. A session is a
// short loop: read the header, check the Host and Origin guards, match the route, run the route's
// check of the headers, read the body only where the route reads one and the check passed (a
// refused request is answered at once and its connection ends, its body unread), run the handler, write the answer with "cache-control:
// no-store", and go on while the connection is kept alive.
#pragma once

#include <cstdint>
#include <memory>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.h"

namespace kh_server {

namespace asio = boost::asio;

// Accepts connections until the acceptor is closed; a failed accept is logged and skipped, a
// connection from another user's process is closed unserved (see http/peer.h). `port` is the
// bound port, against which the Host and Origin guards compare. Request bodies over 64 KiB of
// all sessions together stay within KOERPER_GRENZE: a request that finds no room waits up to
// 10 s, then is answered 503 and its connection closed.
asio::awaitable<void> bedienen(asio::ip::tcp::acceptor acceptor,
                               std::shared_ptr<const Router> router, uint16_t port);

// The guards in front of the router. Host: 127.0.0.1, localhost or [::1], with or without a
// port; with `port`, a port given must be that one. Origin (when present):
// http://127.0.0.1:{port} or http://localhost:{port}. Sec-Fetch-Site (when present): "same-origin"
// or "none" (typed or bookmarked), so a cross-site <img> or no-cors fetch, which sends no Origin,
// is refused as well.
bool host_erlaubt(std::string_view host);
bool host_erlaubt(std::string_view host, uint16_t port);
bool origin_erlaubt(std::string_view origin, uint16_t port);
bool fetch_site_erlaubt(std::string_view wert);

}  // namespace kh_server
