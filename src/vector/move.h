// SPDX-License-Identifier: BSD-3-Clause
// Moves of 1 to 16 bytes at any address, for the byte kernels of every path.
// The unaligned integer types may alias anything, so the moves are plain
// loads and stores: no call into the C library's memcpy or memset.
#ifndef NUV_VECTOR_MOVE_H
#define NUV_VECTOR_MOVE_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

typedef std::uint16_t NuvU16u __attribute__((may_alias, aligned(1)));
typedef std::uint32_t NuvU32u __attribute__((may_alias, aligned(1)));

typedef unsigned char NuvByte;

static inline void Move1(NuvByte* d, const NuvByte* s) { *d = *s; }
static inline void Move2(NuvByte* d, const NuvByte* s) {
  *reinterpret_cast<NuvU16u*>(d) = *reinterpret_cast<const NuvU16u*>(s);
}
static inline void Move4(NuvByte* d, const NuvByte* s) {
  *reinterpret_cast<NuvU32u*>(d) = *reinterpret_cast<const NuvU32u*>(s);
}
// movq: no alignment needed, and one move on 32-bit x86 too.
static inline void Move8(NuvByte* d, const NuvByte* s) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}
static inline void Move16(NuvByte* d, const NuvByte* s) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}
static inline __m128i Load16(const NuvByte* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
static inline __m128i LoadU16(const NuvByte* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
static inline void Store16(NuvByte* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
static inline void StoreU16(NuvByte* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
static inline void Stream16(NuvByte* d, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(d), v); }
// 16 bytes from two 8-byte loads.
static inline __m128i LoadHalves16(const NuvByte* s) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
}
// 16 bytes from four 4-byte loads.
static inline __m128i LoadWords16(const NuvByte* s) {
  const __m128i w0 = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const NuvU32u*>(s)));
  const __m128i w1 = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const NuvU32u*>(s + 4)));
  const __m128i w2 = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const NuvU32u*>(s + 8)));
  const __m128i w3 = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const NuvU32u*>(s + 12)));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3));
}

static inline void Zero1(NuvByte* d) { *d = 0; }
static inline void Zero2(NuvByte* d) { *reinterpret_cast<NuvU16u*>(d) = 0; }
static inline void Zero4(NuvByte* d) { *reinterpret_cast<NuvU32u*>(d) = 0; }
static inline void Zero8(NuvByte* d) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_setzero_si128()); }

static inline std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
// Bytes from p to the next multiple of `to` (a power of two); 0 when aligned.
static inline std::int32_t BytesToBoundary(const void* p, std::uintptr_t to) {
  return static_cast<std::int32_t>((to - (Addr(p) & (to - 1))) & (to - 1));
}

// Reads one byte every `stride` bytes of [s, s + n), from the start up or
// from the end down, so that the lines are in the cache before the copy.
static inline void ReadAhead(const NuvByte* s, std::int32_t n, std::int32_t stride, bool fromEnd) {
  const volatile NuvByte* v = s;
  NuvByte sink = 0;
  if (fromEnd) {
    for (std::int32_t i = n - 1; i >= 0; i -= stride) sink = static_cast<NuvByte>(sink ^ v[i]);
  } else {
    for (std::int32_t i = 0; i < n; i += stride) sink = static_cast<NuvByte>(sink ^ v[i]);
  }
  __asm__ volatile("" ::"r"(sink));
}

#endif
