// The database route in one call: read the input, name the job, run it through `mit`, answer.
//
//   asio::awaitable<Antwort> anlegen(Anfrage a) {
//     return beantworten(std::move(a), json_koerper<store::EintragEingabe>,
//                        [](db::Verbindung& v, Datum heute, int64_t, store::EintragEingabe& e) {
//                          return store::eintrag_anlegen(v, e, heute);
//                        });
//   }
//
// `lesen(anfrage)` gives the input or the rejection to answer (Ergebnis<E, Antwort>); `op(v,
// heute, id, eingabe)` is the job's work and returns store::Ergebnis<T>; the answer is 200 with
// T as JSON or the error's HTTP form. Without a reader the op is `op(v, heute, id)`.
//
// Why the job is built here and nowhere else: GCC 12 copies a temporary that lives across a
// co_await bit by bit, which breaks a captured std::string (a lambda written inside the
// co_await expression crashes as soon as it owns a short string). So the job that owns the
// input is a named local of this coroutine, and `lesen` and `op` must be trivially copyable
// (plain functions, lambdas without owning captures).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "http/http.h"
#include "laufzeit/mit.h"

namespace kh_server {

template <class Lesen, class Op>
asio::awaitable<Antwort> beantworten(Anfrage a, Lesen lesen, Op op) {
  static_assert(std::is_trivially_copyable_v<Lesen> && std::is_trivially_copyable_v<Op>,
                "the input travels through `lesen`, not through captures");
  auto eingabe = lesen(a);
  if (!eingabe) co_return std::move(eingabe).fehler();
  auto job = [op, id = a.id, e = std::move(eingabe).wert()](db::Verbindung& v,
                                                             kh_core::Datum heute) mutable {
    return op(v, heute, id, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

template <class Op>
asio::awaitable<Antwort> beantworten(Anfrage a, Op op) {
  static_assert(std::is_trivially_copyable_v<Op>, "the op captures nothing that owns memory");
  auto job = [op, id = a.id](db::Verbindung& v, kh_core::Datum heute) { return op(v, heute, id); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

}  // namespace kh_server
