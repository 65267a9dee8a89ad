// The peer check right after accept: the server listens on the loopback address, which every
// account on the machine can reach, so a connection is served only when the peer's socket
// belongs to the server's own user. The owner comes from the kernel's socket table: netlink
// sock_diag (inet_diag) by the connection's addresses and ports, /proc/net/tcp and tcp6 where
// netlink is not available. A peer that cannot be found (already gone) counts as foreign.
// Thread-safe; each call opens its own netlink socket.
#pragma once

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace kh_server {

// The uid owning the TCP socket bound to `peer` and connected to `lokal`, when found.
std::optional<uid_t> peer_uid(const boost::asio::ip::tcp::endpoint& lokal,
                              const boost::asio::ip::tcp::endpoint& peer);

// The same from /proc/net/tcp{,6} only (the fallback, exposed for its test).
std::optional<uid_t> peer_uid_aus_proc(const boost::asio::ip::tcp::endpoint& lokal,
                                       const boost::asio::ip::tcp::endpoint& peer);

// True when the connected socket's peer runs as this process's effective user.
bool peer_erlaubt(const boost::asio::ip::tcp::socket& socket);

}  // namespace kh_server
