// Owners for GLib references: a GObject reference that is dropped with its owner, and a GError
// that is freed with its owner. Main thread only, like everything GTK.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace kh_app {

// Owns one reference to a GObject (or nothing). `uebernehmen` takes a reference the caller
// already owns (a "transfer full" result); `teilen` adds a reference of its own.
template <class T>
class GObjekt {
 public:
  GObjekt() = default;
  static GObjekt uebernehmen(T* zeiger) { return GObjekt(zeiger); }
  static GObjekt teilen(T* zeiger) {
    if (zeiger) g_object_ref(zeiger);
    return GObjekt(zeiger);
  }
  GObjekt(const GObjekt&) = delete;
  GObjekt& operator=(const GObjekt&) = delete;
  GObjekt(GObjekt&& andere) noexcept : zeiger_(std::exchange(andere.zeiger_, nullptr)) {}
  GObjekt& operator=(GObjekt&& andere) noexcept {
    if (this != &andere) {
      freigeben();
      zeiger_ = std::exchange(andere.zeiger_, nullptr);
    }
    return *this;
  }
  ~GObjekt() { freigeben(); }

  T* get() const { return zeiger_; }
  explicit operator bool() const { return zeiger_ != nullptr; }

 private:
  explicit GObjekt(T* zeiger) : zeiger_(zeiger) {}
  void freigeben() {
    if (zeiger_) g_object_unref(zeiger_);
    zeiger_ = nullptr;
  }
  T* zeiger_ = nullptr;
};

// A GError out-parameter that frees itself: `f(..., fehler.ziel())`.
class GFehler {
 public:
  GFehler() = default;
  GFehler(const GFehler&) = delete;
  GFehler& operator=(const GFehler&) = delete;
  ~GFehler() {
    if (fehler_) g_error_free(fehler_);
  }
  GError** ziel() { return &fehler_; }
  explicit operator bool() const { return fehler_ != nullptr; }
  std::string text() const { return fehler_ ? fehler_->message : ""; }

 private:
  GError* fehler_ = nullptr;
};

}  // namespace kh_app
