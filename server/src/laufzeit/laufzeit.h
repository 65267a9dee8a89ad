// Laufzeit: the server's async runtime. An io_context run by a set of worker threads carries
// every connection and handler; a separate thread pool attached to the same io_context (the
// blocking pool) runs the database jobs of `mit`, so SQLite never blocks a worker thread.
//
// Threading: build it on one thread, then post work from anywhere. The destructor stops the
// runtime and joins its threads; the blocking pool ends with the io_context.
#pragma once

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

  asio::io_context& kontext() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `aufgabe` on the runtime and blocks the calling thread until it ends; its exception,
  // if any, is thrown here.
  template <class T>
  T warten(asio::awaitable<T> aufgabe) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(io_, std::move(aufgabe), asio::use_future).get();
    } else {
      return std::move(*asio::co_spawn(io_, als_optional(std::move(aufgabe)), asio::use_future).get());
    }
  }

 private:
  // co_spawn needs a default-constructible result; Ergebnis is not.
  template <class T>
  static asio::awaitable<std::optional<T>> als_optional(asio::awaitable<T> aufgabe) {
    co_return co_await std::move(aufgabe);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> arbeit_;
  std::vector<std::thread> faeden_;
};

// The blocking pool of the runtime that `executor` belongs to (made on first use, ended with
// its io_context).
asio::thread_pool& blockier_pool(const asio::any_io_executor& executor);

}  // namespace kh_server
