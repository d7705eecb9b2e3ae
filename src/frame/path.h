// SPDX-License-Identifier: BSD-3-Clause
// Code paths, their traits and the per-path namespace.
//
// Code that serves several paths is compiled once per path (see
// cmake/paths.cmake) with NUV_PATH_NS naming the path's namespace and
// NUV_PATH_ID its index. Everything such a source defines lives inside
// NUV_PATH_BEGIN ... NUV_PATH_END, so that no function with one name is ever
// compiled under two sets of instruction-set flags. Helpers in headers that
// per-path sources include are `static inline` (one private copy per object)
// or are declared inside the path namespace.
#ifndef NUV_FRAME_PATH_H
#define NUV_FRAME_PATH_H

// The one list of code paths, from the baseline up; the index of a row is the
// path's CpuPath. X(namespace, Name, avxFamily, fused, ...) with
//   avxFamily  1: VEX-encoded objects, four-lane kernels and the small-order
//                 direct kernel (orders 2 to 8);
//   fused      1: multiply and add fused where the kernels say so.
// The arguments after the traits are passed on to X unchanged.
#define NUV_FOR_EACH_PATH(X, ...)    \
  X(sse2, Sse2, 0, 0, __VA_ARGS__)   \
  X(ssse3, Ssse3, 0, 0, __VA_ARGS__) \
  X(sse42, Sse42, 0, 0, __VA_ARGS__) \
  X(avx, Avx, 1, 0, __VA_ARGS__)     \
  X(avx2, Avx2, 1, 1, __VA_ARGS__)

// NUV_IN_EVERY_PATH(declarations): the declarations once in each path's
// namespace; NUV_IN_AVX_PATHS / NUV_IN_SSE_PATHS(declarations): in those of
// the AVX family only, or of the others only.
#define NUV_PATH_KEEP_0(...)
#define NUV_PATH_KEEP_1(...) __VA_ARGS__
#define NUV_PATH_DROP_0(...) __VA_ARGS__
#define NUV_PATH_DROP_1(...)
#define NUV_PATH_NAMESPACE(ns, Name, avx, fused, ...) \
  namespace ns {                                      \
  __VA_ARGS__                                         \
  }
#define NUV_PATH_NAMESPACE_IF_AVX(ns, Name, avx, fused, ...) NUV_PATH_KEEP_##avx(namespace ns{__VA_ARGS__})
#define NUV_PATH_NAMESPACE_IF_SSE(ns, Name, avx, fused, ...) NUV_PATH_DROP_##avx(namespace ns{__VA_ARGS__})
#define NUV_IN_EVERY_PATH(...) NUV_FOR_EACH_PATH(NUV_PATH_NAMESPACE, __VA_ARGS__)
#define NUV_IN_AVX_PATHS(...) NUV_FOR_EACH_PATH(NUV_PATH_NAMESPACE_IF_AVX, __VA_ARGS__)
#define NUV_IN_SSE_PATHS(...) NUV_FOR_EACH_PATH(NUV_PATH_NAMESPACE_IF_SSE, __VA_ARGS__)

namespace nuv {

#define NUV_PATH_ID_ROW(ns, Name, avx, fused, ...) Path##Name,
enum CpuPathId : int { NUV_FOR_EACH_PATH(NUV_PATH_ID_ROW, ) };
#undef NUV_PATH_ID_ROW

#define NUV_PATH_COUNT_ROW(ns, Name, avx, fused, ...) +1
constexpr int kNumPaths = 0 NUV_FOR_EACH_PATH(NUV_PATH_COUNT_ROW, );
#undef NUV_PATH_COUNT_ROW

// The traits of path p, for baseline code and tests.
#define NUV_PATH_TRAIT_ROW(ns, Name, avx, fused, ...) {avx != 0, fused != 0},
struct PathTraits {
  bool avxFamily;
  bool fused;
};
constexpr PathTraits kPathTraits[kNumPaths] = {NUV_FOR_EACH_PATH(NUV_PATH_TRAIT_ROW, )};
#undef NUV_PATH_TRAIT_ROW
constexpr bool PathIsAvxFamily(int p) { return kPathTraits[p].avxFamily; }
constexpr bool PathFuses(int p) { return kPathTraits[p].fused; }
constexpr bool PathHasSmallOrder(int p) { return PathIsAvxFamily(p); }

}  // namespace nuv

// The traits of the path being compiled, for the preprocessor: code that
// needs a path's instructions is compiled only where its flags allow it. They
// are the compiler's macros for those flags (0 in baseline code), held below
// to the path's row, so that no code asks the compiler's macros directly.
//   NUV_PATH_AVX_FAMILY  VEX-encoded code: the AVX paths (kAvxFamily);
//   NUV_PATH_FUSED       fused multiply-add: the fused path (kFused).
#if defined(__AVX__)
#define NUV_PATH_AVX_FAMILY 1
#else
#define NUV_PATH_AVX_FAMILY 0
#endif
#if defined(__FMA__)
#define NUV_PATH_FUSED 1
#else
#define NUV_PATH_FUSED 0
#endif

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
constexpr bool kAvxFamily = PathIsAvxFamily(kThisPath);
constexpr bool kFused = PathFuses(kThisPath);
constexpr bool kHasSmallOrder = PathHasSmallOrder(kThisPath);
static_assert(kAvxFamily == NUV_PATH_AVX_FAMILY && kFused == NUV_PATH_FUSED,
              "the path's compiler flags give it the traits of its row in NUV_FOR_EACH_PATH");
}  // namespace NUV_PATH_NS
}  // namespace nuv
#endif

#endif
