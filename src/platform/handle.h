// The one owner of a C handle (a descriptor, a library's context or object): `Release` runs on
// the handle when its owner is dropped or reset, unless it was given up first. `Empty` is the
// value that holds nothing (a null pointer, or -1 for a descriptor).
#pragma once

#include <type_traits>
#include <utility>

namespace quorvel {

template <typename T, auto Release, T Empty = T{}>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T get() const { return h_; }
  T operator->() const requires std::is_pointer_v<T> { return h_; }
  explicit operator bool() const { return h_ != Empty; }
  // Gives the handle up without releasing it.
  T release() { return std::exchange(h_, Empty); }
  void reset(T h = Empty) {
    if (T old = std::exchange(h_, h); old != Empty) (void)Release(old);
  }

 private:
  T h_ = Empty;
};

}  // namespace quorvel
