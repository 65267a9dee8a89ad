/*
 * Builds a Teiltext by taking a list text over and caching its pieces and total size once.
 */
#include "http/teiltext.h"

#include <utility>

namespace kh_server {

std::shared_ptr<const Teiltext> Teiltext::aus(store::ListenText text) {
  // The constructor is private, so std::make_shared cannot reach it; a plain new inside the class
  // can.
  return std::shared_ptr<const Teiltext>(new Teiltext(std::move(text)));
}

// text_ is declared, and so initialised, before the others, so stuecke_ views point into the
// member and not into the moved-from argument.
Teiltext::Teiltext(store::ListenText text)
    : text_(std::move(text)), stuecke_(text_.stuecke()), groesse_(text_.groesse()) {}

}  // namespace kh_server
