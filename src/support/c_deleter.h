#pragma once
// unique_ptr owners for what C libraries hand out: the deleter calls the
// library's own release function (never with a null pointer).
//
//   CPtr<xcb_get_property_reply_t, free_block> reply(xcb_get_property_reply(...));
//   CPtr<GError, g_error_free> error;

#include <cstdlib>
#include <memory>

namespace lumivane {

template <auto release>
struct CDeleter {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};

template <class T, auto release>
using CPtr = std::unique_ptr<T, CDeleter<release>>;

// std::free as a release function (the standard library's own functions
// cannot be named as template arguments).
inline void free_block(void* block) { std::free(block); }

}  // namespace lumivane
