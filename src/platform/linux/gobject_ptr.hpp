#pragma once
// Ownership of GLib/GObject handles, and the one guard every C callback runs through.

#include <glib-object.h>

#include <exception>
#include <memory>
#include <utility>

#include "zuvo/core/log.hpp"

namespace zuvo::app::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Exceptions never cross into C: log and answer `fallback`.
template <class R, class Fn>
R guarded(R fallback, Fn&& fn) noexcept {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    try {
      zuvo::log::get("zuvo_lib")->error("Callback failed: {}", e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      zuvo::log::get("zuvo_lib")->error("Callback failed");
    } catch (...) {
    }
  }
  return fallback;
}

template <class Fn>
void guarded_void(Fn&& fn) noexcept {
  guarded(0, [&] {
    std::forward<Fn>(fn)();
    return 0;
  });
}

}  // namespace zuvo::app::gtk
