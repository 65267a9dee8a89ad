// Gesperrt<T>: a value together with the mutex that guards it. The value is reachable only through
// the calls below, each of which holds the lock for exactly as long as the given function runs,
// so an access without the lock does not compile. The function must not keep a reference to the
// value past its return, nor call back into the same Gesperrt (the lock is not re-entrant).
//
// A thread that waits for the value to reach some state passes the condition variable it waits
// on; whoever changes that state notifies it after the change (outside the lock is fine).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kh_core {

template <class T>
class Gesperrt {
 public:
  template <class... A>
  explicit Gesperrt(A&&... args) : wert_(std::forward<A>(args)...) {}
  Gesperrt(const Gesperrt&) = delete;
  Gesperrt& operator=(const Gesperrt&) = delete;

  // Calls `f(value)` with the lock held and returns what it returns.
  template <class F>
  decltype(auto) gesperrt(F&& f) {
    std::lock_guard sperre(mutex_);
    return std::forward<F>(f)(wert_);
  }
  template <class F>
  decltype(auto) gesperrt(F&& f) const {
    std::lock_guard sperre(mutex_);
    return std::forward<F>(f)(std::as_const(wert_));
  }

  // Waits on `signal` until `bereit(value)` holds, then calls `f(value)` under the same lock.
  template <class P, class F>
  decltype(auto) warten(std::condition_variable& signal, P bereit, F&& f) {
    std::unique_lock sperre(mutex_);
    signal.wait(sperre, [&] { return bereit(std::as_const(wert_)); });
    return std::forward<F>(f)(wert_);
  }
  // The same, waiting at most `dauer`; `f` runs either way (it sees whether `bereit` holds).
  template <class Rep, class Period, class P, class F>
  decltype(auto) warten(std::condition_variable& signal, std::chrono::duration<Rep, Period> dauer,
                        P bereit, F&& f) {
    std::unique_lock sperre(mutex_);
    signal.wait_for(sperre, dauer, [&] { return bereit(std::as_const(wert_)); });
    return std::forward<F>(f)(wert_);
  }

 private:
  mutable std::mutex mutex_;
  T wert_;
};

}  // namespace kh_core
