// Code paths and the per-path namespace.
//
// Code that serves several paths is compiled once per path (see
// src/CMakeLists.txt) with NUV_PATH_NS naming the path's namespace and
// NUV_PATH_ID its index. Everything such a source defines lives inside
// NUV_PATH_BEGIN ... NUV_PATH_END, so that no function with one name is ever
// compiled under two sets of instruction-set flags. Helpers in headers that
// per-path sources include are `static inline` (one private copy per object)
// or are declared inside the path namespace.
#ifndef NUV_FRAME_PATH_H
#define NUV_FRAME_PATH_H

namespace nuv {

enum CpuPathId : int {
  PathSse2 = 0,
  PathSsse3 = 1,
  PathSse42 = 2,
  PathAvx = 3,
  PathAvx2 = 4,
};
constexpr int kNumPaths = 5;

}  // namespace nuv

#if defined(NUV_PATH_NS)
#define NUV_PATH_BEGIN \
  namespace nuv {      \
  namespace NUV_PATH_NS {
#define NUV_PATH_END \
  }                  \
  }
namespace nuv {
namespace NUV_PATH_NS {
constexpr int kThisPath = NUV_PATH_ID;
constexpr bool kFused = NUV_PATH_ID == PathAvx2;  // only this path fuses multiply and add
}  // namespace NUV_PATH_NS
}  // namespace nuv
#endif

#endif
