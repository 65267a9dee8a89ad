// mit: the one road from a handler to the database. The job runs on the runtime's blocking pool
// with the locked connection and today's date (taken after the lock is held); the awaiting
// handler's worker thread never blocks.
//
//   auto job = [id](db::Verbindung& v, kh_core::Datum heute) { return store::pausieren(v, id, heute); };
//   auto e = co_await mit(anfrage.zustand, std::move(job));
//
// Name the job before the co_await (see http/auftrag.h for why; routes use beantworten() there).
//
// A job is a movable callable `store::Ergebnis<T>(db::Verbindung&, kh_core::Datum)` that owns
// its inputs. Its own Fehler comes back unchanged; an exception escaping it comes back as
// Ungueltig "Interner Fehler: {}" (answered 400) and the connection lock stays usable. A started
// job always runs to its end, even when its request is abandoned; a job whose client (the
// state's `kunde`) has closed its connection before the job gets the lock is not started at all
// and comes back as Ungueltig "Verbindung zum Aufrufer beendet". Never call mit from inside a
// job: the lock is not re-entrant.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "laufzeit/laufzeit.h"
#include "laufzeit/zustand.h"
#include "store/fehler.h"
#include "store/zeit.h"

namespace kh_server {

namespace mit_intern {

// Number given to each job, for the failure description.
uint64_t aufgabe_nummer();
// "Interner Fehler: Aufgabe {nr} endete abnormal: {text}" (text only when the failure has one).
store::Fehler interner_fehler(uint64_t nummer, std::exception_ptr fehler);
// True when `kunde` is a socket whose peer has closed or reset it (-1: no client, false).
bool kunde_weg(int kunde);
store::Fehler kunde_weg_fehler();

template <class R, class Job>
R im_pool(uint64_t nummer, Gesperrt<db::Verbindung>& verbindung, int kunde, Job& job) {
  // Checked before waiting for the lock and again once it is held: requests sent and dropped
  // must not queue up work for the one connection.
  if (kunde_weg(kunde)) return kh_core::fehlschlag(kunde_weg_fehler());
  try {
    return verbindung.gesperrt([&](db::Verbindung& v) -> R {
      if (kunde_weg(kunde)) return kh_core::fehlschlag(kunde_weg_fehler());
      const kh_core::Datum tag = heute();
      return job(v, tag);
    });
  } catch (...) {
    // The guard has released the lock by now.
    return kh_core::fehlschlag(interner_fehler(nummer, std::current_exception()));
  }
}

}  // namespace mit_intern

template <class Job>
using JobErgebnis = std::invoke_result_t<std::decay_t<Job>&, db::Verbindung&, kh_core::Datum>;

// Not a coroutine itself: the job goes straight into the initiation, so no compiler-made copy
// of it lives in a coroutine frame.
template <class Job>
asio::awaitable<JobErgebnis<Job>> mit(const Zustand& zustand, Job&& job) {
  using R = JobErgebnis<Job>;
  static_assert(std::is_same_v<typename R::fehler_typ, store::Fehler>,
                "a job returns store::Ergebnis<T>");
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [verbindung = zustand.verbindung, kunde = zustand.kunde, job = std::decay_t<Job>(std::forward<Job>(job))](
          auto handler) mutable {
        auto ziel = asio::get_associated_executor(handler);
        asio::thread_pool& pool = blockier_pool(ziel);
        const uint64_t nummer = mit_intern::aufgabe_nummer();
        asio::post(pool, [nummer, kunde, verbindung = std::move(verbindung), job = std::move(job),
                          handler = std::move(handler), ziel]() mutable {
          R ergebnis = mit_intern::im_pool<R>(nummer, *verbindung, kunde, job);
          verbindung.reset();
          asio::post(ziel, [handler = std::move(handler),
                            ergebnis = std::move(ergebnis)]() mutable {
            std::move(handler)(std::move(ergebnis));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace kh_server
