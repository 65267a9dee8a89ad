#include "http/peer.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "gemeinsam/datei.h"

namespace kh_server {

using boost::asio::ip::tcp;

namespace {

// The address as the kernel keeps it: four 32-bit words in network byte order (IPv4: the first).
std::array<uint32_t, 4> worte(const tcp::endpoint& ep) {
  std::array<uint32_t, 4> w{};
  if (ep.address().is_v4()) {
    const auto b = ep.address().to_v4().to_bytes();
    std::memcpy(w.data(), b.data(), 4);
  } else {
    const auto b = ep.address().to_v6().to_bytes();
    std::memcpy(w.data(), b.data(), 16);
  }
  return w;
}

struct Fund {
  bool beantwortet = false;  // false: netlink is not usable here, the caller falls back
  std::optional<uid_t> uid;  // nullopt: no such socket
};

Fund per_netlink(const tcp::endpoint& lokal, const tcp::endpoint& peer) {
  const kh_core::Datei nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.fd() < 0) return {};
  struct {
    nlmsghdr kopf;
    inet_diag_req_v2 frage;
  } anfrage{};
  anfrage.kopf.nlmsg_len = sizeof anfrage;
  anfrage.kopf.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  anfrage.kopf.nlmsg_flags = NLM_F_REQUEST;
  anfrage.frage.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
  anfrage.frage.sdiag_protocol = IPPROTO_TCP;
  anfrage.frage.idiag_states = ~0u;
  // The peer's own socket: its source is the peer's address, its destination ours.
  anfrage.frage.id.idiag_sport = htons(peer.port());
  anfrage.frage.id.idiag_dport = htons(lokal.port());
  const auto quelle = worte(peer), ziel = worte(lokal);
  std::memcpy(anfrage.frage.id.idiag_src, quelle.data(), sizeof quelle);
  std::memcpy(anfrage.frage.id.idiag_dst, ziel.data(), sizeof ziel);
  anfrage.frage.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  anfrage.frage.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kern{};
  kern.nl_family = AF_NETLINK;
  if (::sendto(nl.fd(), &anfrage, sizeof anfrage, 0, reinterpret_cast<sockaddr*>(&kern), sizeof kern) !=
      static_cast<ssize_t>(sizeof anfrage))
    return {};
  alignas(nlmsghdr) char puffer[8192];
  const ssize_t n = ::recv(nl.fd(), puffer, sizeof puffer, 0);
  if (n < 0) return {};
  auto laenge = static_cast<unsigned>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(puffer); NLMSG_OK(h, laenge); h = NLMSG_NEXT(h, laenge)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // ENOENT: no such socket (a real answer); anything else: netlink is not usable.
      if (e->error == -ENOENT) return {true, std::nullopt};
      return {};
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return {true, m->idiag_uid};
    }
  }
  return {};
}

// "0100007F:1F90" (IPv4) or 32 hex digits and the port (IPv6), as /proc/net/tcp prints them:
// each 32-bit word of the address in host byte order.
std::string proc_adresse(const tcp::endpoint& ep) {
  const auto w = worte(ep);
  const int anzahl = ep.address().is_v4() ? 1 : 4;
  std::string aus;
  char teil[16];
  for (int i = 0; i < anzahl; ++i) {
    std::snprintf(teil, sizeof teil, "%08X", w[static_cast<std::size_t>(i)]);
    aus += teil;
  }
  std::snprintf(teil, sizeof teil, ":%04X", static_cast<unsigned>(ep.port()));
  return aus + teil;
}

}  // namespace

// The kernel's socket table, read with plain system calls: this runs when descriptors may have
// run out, where a stream's error paths are the least tried.
std::string proc_tabelle(const char* pfad) {
  std::string text;
  kh_core::Datei d(::open(pfad, O_RDONLY | O_CLOEXEC));
  if (!d.offen()) return text;
  char puffer[16384];
  for (;;) {
    const ssize_t n = ::read(d.fd(), puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(puffer, static_cast<std::size_t>(n));
  }
}

std::optional<uid_t> peer_uid_aus_proc(const tcp::endpoint& lokal, const tcp::endpoint& peer) {
  const std::string tabelle = proc_tabelle(peer.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string gesucht_quelle = proc_adresse(peer), gesucht_ziel = proc_adresse(lokal);
  std::string_view rest = tabelle;
  bool kopf = true;  // the first line names the columns
  while (!rest.empty()) {
    const std::size_t ende = std::min(rest.find('\n'), rest.size());
    const std::string zeile(rest.substr(0, ende));
    rest.remove_prefix(std::min(ende + 1, rest.size()));
    if (std::exchange(kopf, false)) continue;
    char quelle[64], ziel[64];
    long uid = -1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid
    if (std::sscanf(zeile.c_str(), "%*s %63s %63s %*s %*s %*s %*s %ld", quelle, ziel, &uid) != 3) continue;
    if (quelle == gesucht_quelle && ziel == gesucht_ziel && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> peer_uid(const tcp::endpoint& lokal, const tcp::endpoint& peer) {
  if (Fund f = per_netlink(lokal, peer); f.beantwortet) return f.uid;
  return peer_uid_aus_proc(lokal, peer);
}

bool peer_erlaubt(const tcp::socket& socket) {
  boost::system::error_code ec1, ec2;
  const tcp::endpoint lokal = socket.local_endpoint(ec1);
  const tcp::endpoint peer = socket.remote_endpoint(ec2);
  if (ec1 || ec2) return false;
  const auto uid = peer_uid(lokal, peer);
  return uid && *uid == ::geteuid();
}

}  // namespace kh_server
