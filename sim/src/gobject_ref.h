// Owning handle for one GObject reference.
#pragma once

#include <glib-object.h>

#include <utility>

namespace scansim::detail {

template <typename T>
class GRef {
 public:
  GRef() = default;
  /// Takes over a reference the caller owns.
  explicit GRef(T* p) : p_(p) {}
  static GRef ref(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(const GRef& o) : p_(o.p_) { if (p_) g_object_ref(p_); }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() { if (p_) g_object_unref(p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace scansim::detail
