#include "laufzeit/laufzeit.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace kh_server {

namespace {

// What the contexts of one runtime share: the blocking pool, and the workers connections are
// handed to in turn. Lives as a service of each context, so every task finds it through its
// executor.
struct Verbund {
  explicit Verbund(std::shared_ptr<asio::thread_pool> p) : pool(std::move(p)) {}
  std::shared_ptr<asio::thread_pool> pool;
  std::vector<asio::any_io_executor> arbeiter;
  std::atomic<std::size_t> naechster{0};
};

class VerbundDienst : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  // All jobs wait for one connection lock, so more threads would only mean more waiting jobs;
  // one thread also runs them strictly in the order they came (a mutex is not fair, and with
  // several threads a job could be overtaken again and again under load).
  explicit VerbundDienst(asio::execution_context& kontext)
      : VerbundDienst(kontext, std::make_shared<Verbund>(std::make_shared<asio::thread_pool>(1))) {}
  VerbundDienst(asio::execution_context& kontext, std::shared_ptr<Verbund> verbund)
      : asio::execution_context::service(kontext), verbund(std::move(verbund)) {}
  void shutdown() override {
    verbund->pool->stop();
    verbund->pool->join();
  }
  std::shared_ptr<Verbund> verbund;
};

asio::execution_context::id VerbundDienst::id;

VerbundDienst& dienst(const asio::any_io_executor& executor) {
  asio::execution_context& kontext = asio::query(executor, asio::execution::context);
  return asio::use_service<VerbundDienst>(kontext);
}

}  // namespace

Laufzeit::Laufzeit(unsigned arbeiter) : pool_(std::make_shared<asio::thread_pool>(1)) {
  if (arbeiter == 0) arbeiter = std::max(2u, std::thread::hardware_concurrency());
  auto verbund = std::make_shared<Verbund>(pool_);
  for (unsigned i = 0; i < arbeiter; ++i) {
    // Each context is run by one thread only: it skips the hand-offs between threads.
    kontexte_.push_back(std::make_unique<asio::io_context>(1));
    asio::make_service<VerbundDienst>(*kontexte_.back(), verbund);
    verbund->arbeiter.push_back(kontexte_.back()->get_executor());
    arbeit_.emplace_back(kontexte_.back()->get_executor());
  }
  for (auto& k : kontexte_) faeden_.emplace_back([&k] { k->run(); });
}

Laufzeit::~Laufzeit() {
  arbeit_.clear();
  for (auto& k : kontexte_) k->stop();
  for (auto& f : faeden_) f.join();
  // A job still running ends before the contexts it answers to go.
  pool_->stop();
  pool_->join();
}

asio::thread_pool& blockier_pool(const asio::any_io_executor& executor) {
  return *dienst(executor).verbund->pool;
}

asio::any_io_executor naechster_arbeiter(const asio::any_io_executor& executor) {
  Verbund& v = *dienst(executor).verbund;
  if (v.arbeiter.empty()) return executor;
  return v.arbeiter[v.naechster.fetch_add(1, std::memory_order_relaxed) % v.arbeiter.size()];
}

bool ein_faden(const asio::any_io_executor& executor) {
  return !dienst(executor).verbund->arbeiter.empty();
}

}  // namespace kh_server
