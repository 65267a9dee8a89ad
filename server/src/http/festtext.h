// An answer's text held in a sealed in-memory file. A kept answer that many requests send is
// sent from here with sendfile: the kernel hands the file's pages to the socket instead of
// copying the text into it for every request. Never changed once made; safe to share between
// threads; the file goes with the last owner.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "gemeinsam/datei.h"

namespace kh_server {

class Festtext {
 public:
  // The text in a new sealed in-memory file; nullptr when the system offers none (the caller
  // then sends the text as it is).
  static std::shared_ptr<const Festtext> machen(std::string_view text);
  // The pieces one after the other, without joining them first.
  static std::shared_ptr<const Festtext> machen(std::span<const std::string_view> stuecke);

  Festtext(const Festtext&) = delete;
  Festtext& operator=(const Festtext&) = delete;

  int fd() const { return datei_.fd(); }
  std::size_t groesse() const { return groesse_; }

 private:
  Festtext(kh_core::Datei datei, std::size_t groesse) : datei_(std::move(datei)), groesse_(groesse) {}
  kh_core::Datei datei_;
  std::size_t groesse_;
};

}  // namespace kh_server
