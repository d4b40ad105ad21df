// Owners for what GLib (and the libraries built on it) hands us: a reference to a GObject, a
// string to g_free, a GError. Each is released exactly once, on every path out of a function.
#pragma once

#include <glib-object.h>

#include <memory>

// A deleter calling `Free`, for unique_ptr.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

// One reference to a GObject (transfer full), dropped with g_object_unref.
template <typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

// A string GLib allocated, freed with g_free.
using GCharPtr = std::unique_ptr<char, FreeWith<g_free>>;

// The error a GLib call reports through its `GError**` argument: pass `out()`.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_->message; }

 private:
  GError* error_ = nullptr;
};
