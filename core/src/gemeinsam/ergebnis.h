// Ergebnis<T, E>: the value of a fallible call or its error. Errors travel as values across
// module borders; nothing here throws except misuse (reading the wrong side), which is a bug.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kh_core {

template <class E>
struct Fehlschlag {
  E fehler;
};

// Wraps an error so that it converts into any Ergebnis<T, E>.
template <class E>
Fehlschlag<std::decay_t<E>> fehlschlag(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Ergebnis {
 public:
  using wert_typ = T;
  using fehler_typ = E;

  Ergebnis(const T& w) : inhalt_(std::in_place_index<0>, w) {}
  Ergebnis(T&& w) : inhalt_(std::in_place_index<0>, std::move(w)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Ergebnis(Fehlschlag<F> f) : inhalt_(std::in_place_index<1>, std::move(f.fehler)) {}

  bool ok() const { return inhalt_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& wert() & { assert(ok()); return std::get<0>(inhalt_); }
  const T& wert() const& { assert(ok()); return std::get<0>(inhalt_); }
  T&& wert() && { assert(ok()); return std::get<0>(std::move(inhalt_)); }
  E& fehler() & { assert(!ok()); return std::get<1>(inhalt_); }
  const E& fehler() const& { assert(!ok()); return std::get<1>(inhalt_); }
  E&& fehler() && { assert(!ok()); return std::get<1>(std::move(inhalt_)); }

  T& operator*() & { return wert(); }
  const T& operator*() const& { return wert(); }
  T&& operator*() && { return std::move(*this).wert(); }
  T* operator->() { return &wert(); }
  const T* operator->() const { return &wert(); }

  // The value, or `standard` on an error.
  template <class U>
  T wert_oder(U&& standard) const& {
    return ok() ? std::get<0>(inhalt_) : static_cast<T>(std::forward<U>(standard));
  }

 private:
  std::variant<T, E> inhalt_;
};

// Success without a value.
struct Ok {};

template <class E>
class [[nodiscard]] Ergebnis<void, E> {
 public:
  Ergebnis() = default;
  Ergebnis(Ok) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Ergebnis(Fehlschlag<F> f) : inhalt_(std::in_place_index<1>, std::move(f.fehler)) {}

  bool ok() const { return inhalt_.index() == 0; }
  explicit operator bool() const { return ok(); }
  E& fehler() & { assert(!ok()); return std::get<1>(inhalt_); }
  const E& fehler() const& { assert(!ok()); return std::get<1>(inhalt_); }
  E&& fehler() && { assert(!ok()); return std::get<1>(std::move(inhalt_)); }

 private:
  std::variant<std::monostate, E> inhalt_;
};

}  // namespace kh_core

// Passes the error of an Ergebnis (a variable or a call) up to the caller, which returns an
// Ergebnis whose error type the error converts to:
//   auto a = verbindung.anweisung(SQL);
//   KH_TRY(a);
//   KH_TRY(a->ausfuehren());
#define KH_TRY(ergebnis)                                                  \
  do {                                                                    \
    if (auto&& kh_try_ = (ergebnis); !kh_try_)                            \
      return ::kh_core::fehlschlag(std::move(kh_try_).fehler());          \
  } while (0)

// Takes the value of an Ergebnis into `ziel`, or passes its error up as KH_TRY does:
//   KH_TRY_SETZEN(e.titel, o->pflicht<std::string>("titel"));
#define KH_TRY_SETZEN(ziel, ergebnis)                                     \
  do {                                                                    \
    auto kh_try_ = (ergebnis);                                            \
    if (!kh_try_) return ::kh_core::fehlschlag(std::move(kh_try_).fehler()); \
    ziel = std::move(kh_try_).wert();                                     \
  } while (0)
