#pragma once
// Owners for GLib-allocated things: one reference of a GObject (or of any
// ref-counted GLib/WebKit boxed type), g_free'd memory and GErrors.
//
// Every pointer that a C call hands over ("transfer full") goes straight into
// adopt(); a borrowed pointer that must outlive the call goes into ref().

#include <glib-object.h>

#include <memory>
#include <utility>

#include "support/c_deleter.h"

namespace lumivane::shell {

// How a type is referenced and released. GObjects use the default; boxed
// ref-counted types (WebKitScriptMessageReply, …) specialise it.
template <class T>
struct RefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}  // NOLINT: reads as a null pointer

  // Takes over a reference the caller owns.
  [[nodiscard]] static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of its own to a borrowed pointer.
  [[nodiscard]] static GObjectPtr ref(T* p) {
    if (p != nullptr) RefTraits<T>::ref(p);
    return GObjectPtr(p);
  }

  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~GObjectPtr() { reset(); }

  [[nodiscard]] T* get() const { return p_; }
  [[nodiscard]] explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) RefTraits<T>::unref(old);
  }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A string or buffer that GLib allocated.
using GCharPtr = CPtr<char, g_free>;
using GErrorPtr = CPtr<GError, g_error_free>;

}  // namespace lumivane::shell
