// An answer's text kept in memory as pieces in order, together with what holds their bytes (a
// list's entries in the blocks they were written into). It goes out in gathered writes, so a
// fresh list is sent as it was written and a kept one as often as asked, never joined into one
// copy first. Never changed once made; safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "store/liste.h"

namespace kh_server {

class Teiltext {
 public:
  // Takes `text` over.
  static std::shared_ptr<const Teiltext> aus(store::ListenText text);

  Teiltext(const Teiltext&) = delete;
  Teiltext& operator=(const Teiltext&) = delete;

  std::span<const std::string_view> stuecke() const { return stuecke_; }
  std::size_t groesse() const { return groesse_; }

 private:
  explicit Teiltext(store::ListenText text);
  store::ListenText text_;
  std::vector<std::string_view> stuecke_;  // views into text_
  std::size_t groesse_;
};

}  // namespace kh_server
