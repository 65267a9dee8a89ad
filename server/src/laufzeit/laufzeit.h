// Laufzeit: the server's async runtime. One io_context per worker thread carries the
// connections and handlers: a connection stays on the thread it was given, so a request and
// its answer never hop between threads. A single thread pool shared by all of them (the blocking
// pool) runs the database jobs of `mit`, so SQLite never blocks a worker thread and the jobs run
// one at a time in the order they came.
//
// Threading: build it on one thread, then post work from anywhere. The destructor stops the
// runtime and joins its threads, the blocking pool last.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace kh_server {

namespace asio = boost::asio;

class Laufzeit {
 public:
  // `arbeiter` worker threads; 0 takes one per processor core (at least two).
  explicit Laufzeit(unsigned arbeiter = 0);
  ~Laufzeit();
  Laufzeit(const Laufzeit&) = delete;
  Laufzeit& operator=(const Laufzeit&) = delete;

  // The first worker's context: where `warten` runs and the server accepts connections.
  asio::io_context& kontext() { return *kontexte_.front(); }
  asio::any_io_executor executor() { return kontext().get_executor(); }

  // Runs `aufgabe` on the runtime and blocks the calling thread until it ends; its exception,
  // if any, is thrown here.
  template <class T>
  T warten(asio::awaitable<T> aufgabe) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(kontext(), std::move(aufgabe), asio::use_future).get();
    } else {
      return std::move(*asio::co_spawn(kontext(), als_optional(std::move(aufgabe)), asio::use_future).get());
    }
  }

 private:
  // co_spawn needs a default-constructible result; Ergebnis is not.
  template <class T>
  static asio::awaitable<std::optional<T>> als_optional(asio::awaitable<T> aufgabe) {
    co_return co_await std::move(aufgabe);
  }

  using Arbeit = asio::executor_work_guard<asio::io_context::executor_type>;

  std::shared_ptr<asio::thread_pool> pool_;
  std::vector<std::unique_ptr<asio::io_context>> kontexte_;
  std::vector<Arbeit> arbeit_;
  std::vector<std::thread> faeden_;
};

// The blocking pool of the runtime that `executor` belongs to. A context not made by a Laufzeit
// gets a pool of its own on first use, ended with the context.
asio::thread_pool& blockier_pool(const asio::any_io_executor& executor);

// Where the next connection accepted on `executor`'s runtime is to run: the workers in turn.
// For a context not made by a Laufzeit, `executor` itself.
asio::any_io_executor naechster_arbeiter(const asio::any_io_executor& executor);

// True when `executor`'s context is a worker of a Laufzeit, run by its one thread only: its
// handlers never run at the same time, so they need no strand.
bool ein_faden(const asio::any_io_executor& executor);

}  // namespace kh_server
