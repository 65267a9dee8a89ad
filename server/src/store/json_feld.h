// KH_FELD(ziel, ausdruck): the one step of every record reader of the store: takes the value of
// a reader's result into `ziel`, or leaves the calling reader with the result's error. For use
// inside functions returning a kh_core::json::FormErgebnis, in .cpp files only.
#pragma once

#include <utility>

#include "gemeinsam/json.h"

#define KH_FELD(ziel, ausdruck)                                     \
  do {                                                              \
    auto r_ = (ausdruck);                                           \
    if (!r_) return ::kh_core::fehlschlag(std::move(r_).fehler());  \
    ziel = std::move(r_).wert();                                    \
  } while (0)
