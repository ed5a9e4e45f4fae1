// Small RAII holders for the GLib objects this folder keeps. Internal to the shell.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Adopts a reference the caller owns (a "transfer full" return value).
  explicit GRef(T* adopt) : p_(adopt) {}
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* adopt = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = adopt;
  }

 private:
  T* p_ = nullptr;
};

// Owns a GError filled by a GLib call.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&e_); }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }

 private:
  GError* e_ = nullptr;
};

// Owns a g_malloc'ed string.
class GChars {
 public:
  explicit GChars(char* adopt) : s_(adopt) {}
  GChars(const GChars&) = delete;
  GChars& operator=(const GChars&) = delete;
  ~GChars() { g_free(s_); }
  const char* get() const { return s_; }

 private:
  char* s_;
};

}  // namespace shell
