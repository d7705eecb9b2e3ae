// SPDX-License-Identifier: BSD-3-Clause
// libsndfile's virtual I/O over an object of ours: the user data is the
// object, and each callback is its member of the same name.
#ifndef NUVS_FILTER_VIRTUAL_IO_H
#define NUVS_FILTER_VIRTUAL_IO_H

#include <sndfile.h>

namespace nuvsfilter {

// T has Length(), Seek(offset, whence), Read(ptr, count), Write(ptr,
// count) and Tell(), as libsndfile's callbacks without the user data, and
// names VirtualIo<T> a friend.
template <typename T>
struct VirtualIo {
  static SF_VIRTUAL_IO* Of() {
    static SF_VIRTUAL_IO io = {
        [](void* self) { return Self(self).Length(); },
        [](sf_count_t offset, int whence, void* self) { return Self(self).Seek(offset, whence); },
        [](void* ptr, sf_count_t count, void* self) { return Self(self).Read(ptr, count); },
        [](const void* ptr, sf_count_t count, void* self) { return Self(self).Write(ptr, count); },
        [](void* self) { return Self(self).Tell(); }};
    return &io;
  }

 private:
  static T& Self(void* self) { return *static_cast<T*>(self); }
};

}  // namespace nuvsfilter

#endif
