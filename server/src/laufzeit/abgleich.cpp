#include "laufzeit/abgleich.h"

#include <condition_variable>
#include <thread>

#include <spdlog/spdlog.h>

#include "laufzeit/widget_zellen.h"
#include "store/zeit.h"
#include "sync/durchlauf.h"
#include "sync/eingang.h"
#include "sync/meta.h"
#include "sync/widget.h"

namespace kh_server {

namespace {

// The wake-up queue: a count of waiting empty messages and whether any sending end is left.
class Schlange {
 public:
  void senden() {
    stand_.gesperrt([](Stand& s) { ++s.nachrichten; });
    signal_.notify_one();
  }
  void trennen() {
    stand_.gesperrt([](Stand& s) { s.getrennt = true; });
    signal_.notify_one();
  }
  // Waits up to `dauer` for one message and takes it; false once disconnected.
  bool warten(std::chrono::milliseconds dauer) {
    const auto da = [](const Stand& s) { return s.nachrichten > 0 || s.getrennt; };
    return stand_.warten(signal_, dauer, da, [](Stand& s) {
      if (s.nachrichten > 0) {
        --s.nachrichten;
        return true;
      }
      return !s.getrennt;
    });
  }
  // Takes every waiting message; false once disconnected.
  bool leeren() {
    return stand_.gesperrt([](Stand& s) {
      s.nachrichten = 0;
      return !s.getrennt;
    });
  }

 private:
  struct Stand {
    uint64_t nachrichten = 0;
    bool getrennt = false;
  };
  Gesperrt<Stand> stand_;
  std::condition_variable signal_;  // a message came or the queue was disconnected
};

// Held by every copy of the sending end; the last one gone disconnects the queue.
struct Sender {
  explicit Sender(std::shared_ptr<Schlange> s) : schlange(std::move(s)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { schlange->trennen(); }
  std::shared_ptr<Schlange> schlange;
};

struct Block {
  bool aus = false;
  std::optional<int64_t> daten_version;  // none when the query failed
};

// The inbox and widget steps, only when the location names an inbox folder (no location of this
// build does). Each step reads today anew; entries created or completed count as one change each.
void eingang_und_widget(const sync::Ort& ort, db::Verbindung& v, sync::Zustand& kopie) {
  if (!ort.eingang) return;
  if (eingang::einlesen(v, *ort.eingang, heute()) > 0) ++kopie.eingelesen;
  const auto widget_ordner = widget::ordner_zu(*ort.eingang);
  if (!widget_ordner) return;
  if (widget::abgehakt_einlesen(v, *widget_ordner, heute()) > 0) ++kopie.eingelesen;
  if (widget::schreiben(v, *widget_ordner, heute()))
    if (auto neu_laden = WIDGET_NEU_LADEN.lesen(); neu_laden && *neu_laden) (*neu_laden)();
}

Block kurzer_block(const sync::Ort& ort, db::Verbindung& v, sync::Zustand& kopie) {
  eingang_und_widget(ort, v, kopie);
  Block b;
  auto aus = sync::meta(v, "aus");
  b.aus = aus && aus.wert() == std::optional<std::string>("1");
  if (auto stand = v.datenstand()) b.daten_version = stand->version;
  return b;
}

void schleife(sync::Ort ort, std::shared_ptr<Gesperrt<db::Verbindung>> verbindung,
              std::shared_ptr<Gesperrt<sync::Zustand>> status, std::shared_ptr<Schlange> schlange) {
  sync::Gedaechtnis gedaechtnis;
  bool erste = true;
  std::optional<int64_t> vorher;
  while (true) {
    const sync::Zustand anfang = status->gesperrt([](const sync::Zustand& s) { return s; });
    sync::Zustand kopie = anfang;
    const auto zurueck = [&] {
      status->gesperrt([&](sync::Zustand& s) { status_zurueckschreiben(anfang, kopie, s); });
    };
    const Block b =
        verbindung->gesperrt([&](db::Verbindung& v) { return kurzer_block(ort, v, kopie); });
    if (!erste && (vorher && (!b.daten_version || *b.daten_version != *vorher))) ++kopie.eingelesen;
    erste = false;
    vorher = b.daten_version;
    kopie.ein = !b.aus;

    if (b.aus) {
      kopie.aktiv = false;
      kopie.fehler.reset();
      kopie.mitteilungen.clear();
      kopie.hinweis = sync::TEXT_AUS;
      zurueck();
      if (!schlange->warten(ort.takt.warten)) return;
      continue;
    }

    auto ordner = ort.ordner_finden();
    kh_core::Ergebnis<uint64_t, sync::LaufFehler> lauf = uint64_t{0};
    // The run takes the connection only where it uses the database: foreign snapshots are
    // read and parsed while the server answers requests.
    const sync::MitVerbindung mit = [&](const std::function<void(db::Verbindung&)>& arbeit) {
      verbindung->gesperrt([&](db::Verbindung& v) { arbeit(v); });
    };
    lauf = sync::durchlauf(mit, std::move(ordner), ort, gedaechtnis, kopie);
    if (!lauf) {
      spdlog::warn("Abgleich: {}", lauf.fehler().text);
      kopie.fehler = lauf.fehler().text;
      kopie.aktiv = true;
    }
    zurueck();
    if (!schlange->warten(ort.takt.warten)) return;
    std::this_thread::sleep_for(ort.takt.beruhigen);
    if (!schlange->leeren()) return;
  }
}

}  // namespace

void status_zurueckschreiben(const sync::Zustand& vorher, sync::Zustand lauf, sync::Zustand& jetzt) {
  const auto behalten = [&]<class T>(T sync::Zustand::*feld) {
    if (jetzt.*feld != vorher.*feld) lauf.*feld = jetzt.*feld;
  };
  behalten(&sync::Zustand::ein);
  behalten(&sync::Zustand::aktiv);
  behalten(&sync::Zustand::hinweis);
  behalten(&sync::Zustand::name);
  if (jetzt.name != vorher.name)
    for (auto& g : lauf.geraete)
      if (g.ich) g.name = lauf.name;
  jetzt = std::move(lauf);
}

sync::Wecker abgleich_starten(sync::Ort ort, std::shared_ptr<Gesperrt<db::Verbindung>> verbindung,
                              std::shared_ptr<Gesperrt<sync::Zustand>> status) {
  auto schlange = std::make_shared<Schlange>();
  std::thread(schleife, std::move(ort), std::move(verbindung), std::move(status), schlange).detach();
  auto sender = std::make_shared<Sender>(schlange);
  return [sender]() { sender->schlange->senden(); };
}

}  // namespace kh_server
