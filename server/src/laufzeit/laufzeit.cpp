#include "laufzeit/laufzeit.h"

#include <algorithm>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace kh_server {

namespace {

// The blocking pool lives as a service of the io_context, so every task of the runtime finds it
// through its executor and it ends together with the runtime.
class BlockierPool : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit BlockierPool(asio::execution_context& kontext)
      : asio::execution_context::service(kontext), pool(1) {}
  void shutdown() override {
    pool.stop();
    pool.join();
  }
  // All jobs wait for one connection lock, so more threads would only mean more waiting jobs;
  // one thread also runs them strictly in the order they came (a mutex is not fair, and with
  // several threads a job could be overtaken again and again under load).
  asio::thread_pool pool;
};

asio::execution_context::id BlockierPool::id;

}  // namespace

Laufzeit::Laufzeit(unsigned arbeiter) : arbeit_(io_.get_executor()) {
  if (arbeiter == 0) arbeiter = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < arbeiter; ++i) faeden_.emplace_back([this] { io_.run(); });
}

Laufzeit::~Laufzeit() {
  arbeit_.reset();
  io_.stop();
  for (auto& f : faeden_) f.join();
}

asio::thread_pool& blockier_pool(const asio::any_io_executor& executor) {
  asio::execution_context& kontext = asio::query(executor, asio::execution::context);
  return asio::use_service<BlockierPool>(kontext).pool;
}

}  // namespace kh_server
