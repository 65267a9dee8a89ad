// Fixtures of the updater tests: a loopback HTTP server in the test process, a minisign key
// pair made by the `minisign` program, update archives written with libarchive, and an app
// folder laid out by `cmake --install`.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../server/tests/test_hilfe.h"
#include "update/updater.h"

namespace kh_test {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
  std::string b(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b.data(), b.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  b.resize(b.size() - 1);  // the terminating zero
  return b;
}

// Serves fixed answers on 127.0.0.1 (free port) from a thread of its own; one request per
// connection. Unknown paths answer 404; a 3xx answer's body is its Location.
class ReleaseServer {
 public:
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &laenge) != 0)
      throw std::runtime_error("Testserver");
    port_ = ntohs(a.sin_port);
    faden_ = std::thread([this] { dienen(); });
  }
  ~ReleaseServer() {
    ende_ = true;
    faden_.join();
    ::close(fd_);
  }

  void setzen(const std::string& pfad, std::string koerper, int status = 200) {
    std::lock_guard s(mutex_);
    antworten_[pfad] = {status, std::move(koerper)};
  }
  std::string url(const std::string& pfad) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pfad;
  }
  uint16_t port() const { return port_; }

 private:
  struct Antwort {
    int status;
    std::string koerper;
  };

  void dienen() {
    while (!ende_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      beantworten(c);
      ::close(c);
    }
  }

  void beantworten(int c) {
    std::string anfrage;
    char puffer[4096];
    while (anfrage.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      const ssize_t n = ::recv(c, puffer, sizeof puffer, 0);
      if (n <= 0) return;
      anfrage.append(puffer, static_cast<std::size_t>(n));
    }
    const auto a = anfrage.find(' ');
    const std::string pfad = anfrage.substr(a + 1, anfrage.find(' ', a + 1) - a - 1);
    Antwort antwort{404, "nicht da"};
    {
      std::lock_guard s(mutex_);
      if (auto it = antworten_.find(pfad); it != antworten_.end()) antwort = it->second;
    }
    // A redirect's body is its target.
    const bool weiter = antwort.status / 100 == 3;
    std::string text = "HTTP/1.1 " + std::to_string(antwort.status) + " X\r\n" +
                       (weiter ? "Location: " + antwort.koerper + "\r\n" : std::string()) +
                       "Content-Length: " + std::to_string(weiter ? 0 : antwort.koerper.size()) +
                       "\r\nConnection: close\r\n\r\n" + (weiter ? std::string() : antwort.koerper);
    for (std::size_t gesendet = 0; gesendet < text.size();) {
      const ssize_t n = ::send(c, text.data() + gesendet, text.size() - gesendet, MSG_NOSIGNAL);
      if (n <= 0) return;
      gesendet += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> ende_{false};
  std::mutex mutex_;
  std::map<std::string, Antwort> antworten_;
  std::thread faden_;
};

// A key pair made by `minisign -G` without a password, in a folder of its own.
class Schluesselpaar {
 public:
  Schluesselpaar() {
    const std::string befehl = "minisign -G -W -p '" + (ordner_ / "k.pub").string() + "' -s '" +
                               (ordner_ / "k.key").string() + "' > /dev/null";
    if (std::system(befehl.c_str()) != 0) throw std::runtime_error("minisign -G");
  }
  // A given pair: the texts of the public and the secret key file.
  Schluesselpaar(std::string_view oeffentlich, std::string_view geheim) {
    datei_schreiben(ordner_ / "k.pub", oeffentlich);
    datei_schreiben(ordner_ / "k.key", geheim);
  }
  // What the updater takes as its key: Base64 of the public-key file's text.
  std::string oeffentlich() const { return base64(datei_lesen(ordner_ / "k.pub")); }

  // The signature file's text for `daten`; `alt` signs the bytes themselves instead of their hash.
  std::string signaturdatei(std::string_view daten, const std::string& kommentar = "Merivo",
                            bool alt = false) const {
    const fs::path d = ordner_ / "daten";
    datei_schreiben(d, daten);
    const std::string befehl = "minisign -S " + std::string(alt ? "-l " : "") + "-s '" +
                               (ordner_ / "k.key").string() + "' -m '" + d.string() + "' -t '" +
                               kommentar + "' > /dev/null";
    if (std::system(befehl.c_str()) != 0) throw std::runtime_error("minisign -S");
    return datei_lesen(ordner_ / "daten.minisig");
  }
  // The "signature" member of a release: Base64 of the signature file's text.
  std::string signatur(std::string_view daten) const { return base64(signaturdatei(daten)); }

 private:
  TempOrdner ordner_;
};

// One entry of a test archive.
struct Eintrag {
  enum Art { Datei, Ordner, Symlink, Hardlink, Fifo } art;
  std::string pfad;
  std::string inhalt;  // file contents, or the link target
  unsigned modus = 0644;
};

// A tar archive of the entries, gzip-compressed unless `gzip` is false.
inline std::string archiv(const std::vector<Eintrag>& eintraege, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> puffer(1 << 20);
  std::size_t benutzt = 0;
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open_memory(a, puffer.data(), puffer.size(), &benutzt);
  for (const Eintrag& e : eintraege) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.pfad.c_str());
    archive_entry_set_perm(ae, e.modus);
    archive_entry_set_mtime(ae, 1700000000, 0);
    switch (e.art) {
      case Eintrag::Datei:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.inhalt.size()));
        break;
      case Eintrag::Ordner:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case Eintrag::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.inhalt.c_str());
        break;
      case Eintrag::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.inhalt.c_str());
        break;
      case Eintrag::Fifo:
        archive_entry_set_filetype(ae, AE_IFIFO);
        break;
    }
    archive_write_header(a, ae);
    if (e.art == Eintrag::Datei) archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(puffer.data(), benutzt);
}

// The Info.plist of an app of `version`, in the form the build writes.
inline std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key>\n  <string>merivo</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// The version the test archives carry unless a test says otherwise: newer than the build's.
inline const std::string NEUE_VERSION = "0.2.0";

// The smallest archive that holds an app: Info.plist (of `version`) and an executable.
inline std::vector<Eintrag> app_eintraege(const std::string& oben = "Merivo.app",
                                          const std::string& programm = "#!/bin/sh\nexit 0\n",
                                          const std::string& version = NEUE_VERSION) {
  return {{Eintrag::Ordner, oben + "/", "", 0755},
          {Eintrag::Datei, oben + "/Contents/Info.plist", info_plist(version), 0644},
          {Eintrag::Datei, oben + "/Contents/MacOS/merivo", programm, 0755}};
}

// A gzip-compressed tar archive of the app entries and "<oben>/Contents/Resources/nullen", a file
// of `groesse` zero bytes. Built without compressing all the zeros: after the headers everything
// is zeros, and one deflated MiB of zeros, flushed to a byte boundary, is repeated.
inline std::string nullen_archiv(std::uint64_t groesse, const std::string& oben = "Merivo.app") {
  // The tar bytes up to the big file's header (no blocking, so nothing waits in a buffer).
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_set_bytes_per_block(a, 0);
  std::vector<char> puffer(1 << 20);
  std::size_t benutzt = 0;
  archive_write_open_memory(a, puffer.data(), puffer.size(), &benutzt);
  auto kopf = [&](const std::string& pfad, unsigned typ, std::uint64_t g, unsigned modus) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, pfad.c_str());
    archive_entry_set_filetype(e, typ);
    archive_entry_set_perm(e, modus);
    archive_entry_set_size(e, static_cast<la_int64_t>(g));
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(a, e);
    archive_entry_free(e);
  };
  for (const Eintrag& e : app_eintraege(oben)) {
    kopf(e.pfad, e.art == Eintrag::Ordner ? AE_IFDIR : AE_IFREG, e.inhalt.size(), e.modus);
    archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    archive_write_finish_entry(a);
  }
  kopf(oben + "/Contents/Resources/nullen", AE_IFREG, groesse, 0644);
  const std::string anfang(puffer.data(), benutzt);
  archive_write_free(a);
  // The zeros of the file, its padding and the two end blocks.
  const std::uint64_t nullen = (groesse + 511) / 512 * 512 + 1024;

  auto deflate = [](std::string_view daten, int flush) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string aus(deflateBound(&z, daten.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data()));
    z.avail_in = static_cast<uInt>(daten.size());
    z.next_out = reinterpret_cast<Bytef*>(aus.data());
    z.avail_out = static_cast<uInt>(aus.size());
    ::deflate(&z, flush);
    aus.resize(aus.size() - z.avail_out);
    deflateEnd(&z);
    return aus;
  };
  constexpr std::uint64_t MIB = 1 << 20;
  const std::string mib(MIB, '\0');
  const std::string mib_z = deflate(mib, Z_FULL_FLUSH);
  const uLong mib_crc = crc32(0, reinterpret_cast<const Bytef*>(mib.data()), MIB);

  std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  gz += deflate(anfang, Z_FULL_FLUSH);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(anfang.data()), anfang.size());
  for (std::uint64_t i = 0; i < nullen / MIB; ++i) {
    gz += mib_z;
    crc = crc32_combine(crc, mib_crc, MIB);
  }
  const std::string rest(nullen % MIB, '\0');
  gz += deflate(rest, Z_FINISH);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), rest.size());
  const std::uint64_t laenge = anfang.size() + nullen;
  for (const std::uint64_t wert : {std::uint64_t{crc}, laenge})
    for (int i = 0; i < 4; ++i) gz += static_cast<char>((wert >> (8 * i)) & 0xff);
  return gz;
}

// The release description of one version for the platform "linux-test".
inline std::string beschreibung(const std::string& version, const std::string& url,
                                const std::string& signatur,
                                const std::string& notizen = "Neu: Vorlagen") {
  return R"({"version": ")" + version + R"(", "notes": ")" + notizen +
         R"(", "platforms": {"linux-test": {"url": ")" + url + R"(", "signature": ")" + signatur +
         R"("}}})";
}

// The updater's settings for the platform "linux-test": the release description at `endpunkt`,
// checked with the key of `schluessel`, installing into `bundle`.
inline kh_app::UpdateEinstellungen einstellungen(const std::string& endpunkt,
                                                 const Schluesselpaar& schluessel,
                                                 const fs::path& bundle) {
  kh_app::UpdateEinstellungen e;
  e.endpunkt = endpunkt;
  e.schluessel = schluessel.oeffentlich();
  e.plattform = "linux-test";
  e.bundle = bundle;
  return e;
}

// Offers `archiv` as `version` on `server`: the archive at `archiv_pfad`, its description at
// `beschreibung_pfad`, signed with `signatur` (the key's own signature of the archive when empty).
inline void anbieten(ReleaseServer& server, const Schluesselpaar& schluessel,
                     const std::string& beschreibung_pfad, const std::string& archiv_pfad,
                     const std::string& version, const std::string& archiv,
                     std::string signatur = "") {
  if (signatur.empty()) signatur = schluessel.signatur(archiv);
  server.setzen(archiv_pfad, archiv);
  server.setzen(beschreibung_pfad, beschreibung(version, server.url(archiv_pfad), signatur));
}

// `text` as one word for /bin/sh.
inline std::string shell_wort(std::string_view text) {
  std::string w = "'";
  for (const char c : text) w += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return w + "'";
}

// `cmake --install` of the build tree with DESTDIR = `ziel` and `prefix`; the text of the
// install manifest it wrote. Installs of the tests take turns, since every install writes the
// build tree's one manifest.
inline std::string installieren(const fs::path& ziel, const std::string& prefix = "/opt") {
  const int sperre = ::open(MERIVO_BAUORDNER "/.test-installation.sperre",
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (sperre < 0 || ::flock(sperre, LOCK_EX) != 0) throw std::runtime_error("Sperre");
  const std::string befehl = "DESTDIR=" + shell_wort(ziel.string()) +
                             " cmake --install '" MERIVO_BAUORDNER "' --prefix " +
                             shell_wort(prefix) + " > /dev/null";
  const bool ok = std::system(befehl.c_str()) == 0;
  std::string manifest = datei_lesen(MERIVO_BAUORDNER "/install_manifest.txt");
  ::close(sperre);
  if (!ok) throw std::runtime_error("cmake --install");
  return manifest;
}

}  // namespace kh_test
