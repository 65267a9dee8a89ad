/*
 * Serves the sync routes. Every answer is a JSON copy of the shared sync status, taken under its
 * lock. A change first stores its sync_meta key through the connection's job runner, then updates
 * the in-memory status, then calls the sync waker when one is set. Each job has finished, by its
 * co_await, before `gesperrt` is entered, so the status lock is never taken inside a database job.
 * A failed store returns the error answer and skips both the status update and the waker.
 */
#include "http/abgleich_routen.h"

#include "gemeinsam/text.h"
#include "laufzeit/mit.h"
#include "sync/meta.h"

namespace kh_core::json {

FormErgebnis<kh_server::AbgleichEingabe> Leser<kh_server::AbgleichEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  // Only "name" and "ein" are known members; both are read with optional(), so either may be
  // missing from the body.
  auto o = Objekt::oeffnen(w, "AbgleichEingabe", {"name", "ein"}, pfad);
  KH_TRY(o);
  kh_server::AbgleichEingabe e;
  auto name = o->optional<std::string>("name");
  KH_TRY(name);
  auto ein = o->optional<bool>("ein");
  KH_TRY(ein);
  e.name = std::move(name).wert();
  e.ein = ein.wert();
  return e;
}

}  // namespace kh_core::json

namespace kh_server {

namespace {

Antwort status_antwort(const Zustand& zustand) {
  // Copies the status under the lock and writes JSON from the copy, so the lock is not held while
  // the text is built.
  const sync::Zustand kopie = zustand.sync_zustand->gesperrt([](const sync::Zustand& s) { return s; });
  return json_antwort(sync::als_json(kopie));
}

void wecken(const Zustand& zustand) {
  // `sync_wecker` may be empty; then nothing is woken, but the caller still answers.
  if (zustand.sync_wecker) (*zustand.sync_wecker)();
}

// Writes one sync_meta key through the runner; the error answer when it fails.
asio::awaitable<std::optional<Antwort>> speichern(const Zustand& zustand, std::string schluessel,
                                                  std::string wert) {
  // The job owns its key and value, moved into the captures; the date argument is not used.
  auto job = [schluessel = std::move(schluessel), wert = std::move(wert)](
                 db::Verbindung& v, kh_core::Datum) -> store::Ergebnis<bool> {
    auto r = sync::meta_setzen(v, schluessel, wert);
    // Wraps meta_setzen's error as a store::Fehler so that `mit` yields the same result type as
    // other jobs.
    if (!r) return kh_core::fehlschlag(store::Fehler(std::move(r).fehler()));
    return true;
  };
  auto r = co_await mit(zustand, std::move(job));
  if (!r) co_return fehler_antwort(r.fehler());
  // No answer here means the key was stored and the caller goes on.
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Antwort> abgleich_zustand(Anfrage anfrage) {
  co_return status_antwort(anfrage.zustand);
}

asio::awaitable<Antwort> abgleich_jetzt(Anfrage anfrage) {
  // Does not wait for a run: the answer is the status as it stands right after the waker is
  // called.
  wecken(anfrage.zustand);
  co_return status_antwort(anfrage.zustand);
}

asio::awaitable<Antwort> abgleich_aendern(Anfrage anfrage) {
  auto eingabe = json_koerper<AbgleichEingabe>(anfrage);
  if (!eingabe) co_return std::move(eingabe).fehler();
  const AbgleichEingabe e = std::move(eingabe).wert();
  const Zustand& z = anfrage.zustand;
  // When "ein" is present, "name" is ignored even if it is given too.
  if (e.ein) {
    const bool ein = *e.ein;
    // The key holds the inverse: ein=true stores aus="0", ein=false stores aus="1".
    auto fehler = co_await speichern(z, "aus", ein ? "0" : "1");
    if (fehler) co_return std::move(*fehler);
    // Memory is changed only after the store succeeded, so a failed write leaves the status as it
    // was.
    z.sync_zustand->gesperrt([ein](sync::Zustand& s) {
      s.ein = ein;
      if (ein) {
        s.hinweis = "Wird eingeschaltet …";
      } else {
        // Switching off also clears `aktiv`.
        s.aktiv = false;
        s.hinweis = sync::TEXT_AUS;
      }
    });
  } else {
    // A missing name and a blank one are treated alike: "  " trims to "" and is answered 400
    // through status_von. A body `{}` ends here too.
    const std::string name(kh_core::text::trimmen(e.name.value_or("")));
    if (name.empty())
      co_return fehler_antwort(store::Fehler::ungueltig("Bitte einen Namen für dieses Gerät eingeben."));
    auto fehler = co_await speichern(z, "name", name);
    if (fehler) co_return std::move(*fehler);
    // Renames only the first device marked `ich`.
    z.sync_zustand->gesperrt([&name](sync::Zustand& s) {
      s.name = name;
      for (auto& g : s.geraete)
        if (g.ich) {
          g.name = name;
          break;
        }
    });
  }
  wecken(z);
  co_return status_antwort(z);
}

}  // namespace kh_server
