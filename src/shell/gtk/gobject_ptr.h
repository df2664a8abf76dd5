// A small RAII owner of one GObject reference.
#pragma once

#include <utility>

#include <glib-object.h>

namespace quorvel {

template <typename T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  explicit GPtr(T* p) : p_(p) {}
  static GPtr ref(T* p) {
    if (p) g_object_ref(p);
    return GPtr(p);
  }
  ~GPtr() { reset(); }
  GPtr(const GPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GPtr& operator=(const GPtr& o) {
    GPtr t(o);
    std::swap(p_, t.p_);
    return *this;
  }
  GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GPtr& operator=(GPtr&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace quorvel
