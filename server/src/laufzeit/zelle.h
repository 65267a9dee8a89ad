// Small shared-state building blocks of the server: a value behind its own mutex (Gesperrt), and
// a process-wide cell that is written once and read without a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "gemeinsam/gesperrt.h"

namespace kh_server {

// A value reachable only with its mutex held (the core's; named here for the server's records).
using kh_core::Gesperrt;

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
