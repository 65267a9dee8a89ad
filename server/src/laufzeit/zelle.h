// Small shared-state building blocks of the server: a value behind its own mutex, and a
// process-wide cell that is written once and read without a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace kh_server {

// A value together with the mutex that guards it; the value is reached only with the lock held.
template <class T>
class Gesperrt {
 public:
  template <class... A>
  explicit Gesperrt(A&&... args) : wert_(std::forward<A>(args)...) {}

  // Calls `f(value)` with the lock held and returns what it returns.
  template <class F>
  decltype(auto) gesperrt(F&& f) {
    std::lock_guard sperre(mutex_);
    return std::forward<F>(f)(wert_);
  }

 private:
  std::mutex mutex_;
  T wert_;
};

// Written at most once; a later write keeps the first value and reports nothing (the return
// value only tells tests whether this write won). Reads take no lock: a reader sees the cell
// either empty or holding the whole value.
template <class T>
class EinmalZelle {
 public:
  bool setzen(T wert) {
    std::lock_guard sperre(schreiben_);
    if (gesetzt_.load(std::memory_order_relaxed)) return false;
    wert_.emplace(std::move(wert));
    gesetzt_.store(true, std::memory_order_release);
    return true;
  }
  std::optional<T> lesen() const {
    if (!gesetzt_.load(std::memory_order_acquire)) return std::nullopt;
    return *wert_;
  }

 private:
  std::mutex schreiben_;
  std::atomic<bool> gesetzt_{false};
  std::optional<T> wert_;
};

}  // namespace kh_server
