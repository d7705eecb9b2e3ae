// SPDX-License-Identifier: BSD-3-Clause
// What the AVX and AVX2 byte kernels share: the vector copy, the string copy,
// the vector clear and the string-store clear. Included by each of those
// paths' own source, so every function here is static inline.
#ifndef NUV_VECTOR_AVX_COMMON_H
#define NUV_VECTOR_AVX_COMMON_H

#include <immintrin.h>

#include "vector/bytes.h"
#include "vector/move.h"
#include "vector/split.h"

static inline __m256i Load32(const NuvByte* s) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(s)); }
static inline __m256i LoadU32(const NuvByte* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
static inline void Store32(NuvByte* d, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(d), v); }
static inline void StoreU32(NuvByte* d, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v); }
static inline void Stream32(NuvByte* d, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v); }
static inline void Move32(NuvByte* d, const NuvByte* s) { StoreU32(d, LoadU32(s)); }

// Fewer than 256 bytes, forward by the set bits of n, largest first.
static inline void VectorCopySmall(NuvByte* d, const NuvByte* s, std::int32_t n) {
  if (n & 128) Move32(d, s), Move32(d + 32, s + 32), Move32(d + 64, s + 64), Move32(d + 96, s + 96), d += 128, s += 128;
  if (n & 64) Move32(d, s), Move32(d + 32, s + 32), d += 64, s += 64;
  if (n & 32) Move32(d, s), d += 32, s += 32;
  if (n & 16) Move16(d, s), d += 16, s += 16;
  if (n & 8) Move8(d, s), d += 8, s += 8;
  if (n & 4) Move4(d, s), d += 4, s += 4;
  if (n & 2) Move2(d, s), d += 2, s += 2;
  if (n & 1) Move1(d, s);
}

static inline nuv::ByteRoute VectorCopyRoute(const void* src, const void* dst, std::int32_t n) {
  if (n < 256) return nuv::ByteRoute::kSmall;
  const std::int32_t k = BytesToBoundary(dst, 32);
  if (n - k >= 0x4000) return nuv::ByteRoute::kVectorBackward;
  const std::uintptr_t s = Addr(src) + static_cast<std::uintptr_t>(k);
  if (s % 32 == 0) return nuv::ByteRoute::kAlignedLoads;
  if (s % 16 == 0) return nuv::ByteRoute::kUnalignedLoads;
  return nuv::ByteRoute::kSixteenByteLoads;
}

// 256-byte blocks at a 32-byte aligned destination, the eight 32-byte moves
// of a block from the highest offset down; returns the bytes under 256.
template <__m256i (*Load)(const NuvByte*)>
static inline std::int32_t VectorBlocks256(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  if (n < 256) return n;
  NuvByte* const end = d + (n & ~255);
  do {
    Store32(d + 224, Load(s + 224));
    Store32(d + 192, Load(s + 192));
    Store32(d + 160, Load(s + 160));
    Store32(d + 128, Load(s + 128));
    Store32(d + 96, Load(s + 96));
    Store32(d + 64, Load(s + 64));
    Store32(d + 32, Load(s + 32));
    Store32(d, Load(s));
    d += 256;
    s += 256;
  } while (d != end);
  return n & 255;
}

// 64-byte blocks of four unaligned 16-byte loads and aligned stores at a
// 32-byte aligned destination; returns the bytes under 64.
static inline std::int32_t VectorBlocks64(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  if (n < 64) return n;
  NuvByte* const end = d + (n & ~63);
  do {
    Store16(d, LoadU16(s));
    Store16(d + 16, LoadU16(s + 16));
    Store16(d + 32, LoadU16(s + 32));
    Store16(d + 48, LoadU16(s + 48));
    d += 64;
    s += 64;
  } while (d != end);
  return n & 63;
}

// From 16 KiB at a 32-byte aligned destination: backward from the end; a
// length that is no multiple of 64 first has its last 64 bytes copied and is
// cut to the multiple below.
static inline void VectorCopyBackward(NuvByte* d, const NuvByte* s, std::int32_t n) {
  if (n & 63) {
    Move32(d + n - 64, s + n - 64);
    Move32(d + n - 32, s + n - 32);
    n &= ~63;
  }
  if (Addr(s) % 32 == 0) {
    for (std::int32_t off = n - 64; off >= 0; off -= 64) {
      Store16(d + off, Load16(s + off));
      Store16(d + off + 16, Load16(s + off + 16));
      Store16(d + off + 32, Load16(s + off + 32));
      Store16(d + off + 48, Load16(s + off + 48));
    }
  } else {
    for (std::int32_t off = n - 64; off >= 0; off -= 64) {
      Store16(d + off, LoadU16(s + off));
      Store16(d + off + 16, LoadU16(s + off + 16));
      Store16(d + off + 32, LoadU16(s + off + 32));
      Store16(d + off + 48, LoadU16(s + off + 48));
    }
  }
}

// The vector copy: any n of at least 1. Its branches are the thresholds of
// VectorCopyRoute, taken in the same order.
__attribute__((always_inline)) static inline void VectorCopy(NuvByte* d, const NuvByte* s, std::int32_t n) {
  if (n < 256) {
    VectorCopySmall(d, s, n);
    return;
  }
  const std::int32_t k = BytesToBoundary(d, 32);
  if (k) {
    Move32(d, s);
    d += k;
    s += k;
    n -= k;
  }
  if (n >= 0x4000) {
    VectorCopyBackward(d, s, n);
    return;
  }
  if (Addr(s) % 32 == 0)
    n = VectorBlocks256<Load32>(d, s, n);
  else if (Addr(s) % 16 == 0)
    n = VectorBlocks256<LoadU32>(d, s, n);
  else
    n = VectorBlocks64(d, s, n);
  if (n > 0) VectorCopySmall(d, s, n);
}

// The string instructions run upwards whatever the direction flag says on
// entry: the flags are saved, the flag cleared, and the flags restored after,
// so a set flag is set again. On x86-64 the push steps over the red zone.
#if defined(__x86_64__)
#define NUV_STRING_OP(op) "lea -128(%%rsp), %%rsp\n\tpushfq\n\tcld\n\t" op "\n\tpopfq\n\tlea 128(%%rsp), %%rsp"
#else
#define NUV_STRING_OP(op) "pushfl\n\tcld\n\t" op "\n\tpopfl"
#endif

static inline void RepMovsb(NuvByte* d, const NuvByte* s, std::size_t count) {
  __asm__ volatile(NUV_STRING_OP("rep movsb") : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
}
static inline void RepMovsw(NuvByte* d, const NuvByte* s, std::size_t count) {
  __asm__ volatile(NUV_STRING_OP("rep movsw") : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
}
static inline void RepMovsd(NuvByte* d, const NuvByte* s, std::size_t count) {
  __asm__ volatile(NUV_STRING_OP("rep movsl") : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
}
static inline void RepStosb(NuvByte* d, std::size_t count) {
  __asm__ volatile(NUV_STRING_OP("rep stosb") : "+D"(d), "+c"(count) : "a"(0) : "memory", "cc");
}

// The string copy, in the widest unit that the two addresses agree in.
static inline void StringCopy(NuvByte* d, const NuvByte* s, std::int32_t n) {
  const std::uintptr_t agree = Addr(d) ^ Addr(s);
  if ((agree & 3) == 0) {
    if ((Addr(d) & 1) && n >= 1) Move1(d, s), d += 1, s += 1, n -= 1;
    if ((Addr(d) & 2) && n >= 2) Move2(d, s), d += 2, s += 2, n -= 2;
    RepMovsd(d, s, static_cast<std::size_t>(n) >> 2);
    d += n & ~3;
    s += n & ~3;
    if (n & 2) Move2(d, s), d += 2, s += 2;
    if (n & 1) Move1(d, s);
  } else if ((agree & 1) == 0) {
    if ((Addr(d) & 1) && n >= 1) Move1(d, s), d += 1, s += 1, n -= 1;
    RepMovsw(d, s, static_cast<std::size_t>(n) >> 1);
    if (n & 1) Move1(d + (n & ~1), s + (n & ~1));
  } else {
    RepMovsb(d, s, static_cast<std::size_t>(n));
  }
}

// Fewer than 256 bytes of zeros by the bits of n.
static inline void VectorClearSmall(NuvByte* d, std::int32_t n) {
  const __m256i z = _mm256_setzero_si256();
  if (n & 128) StoreU32(d, z), StoreU32(d + 32, z), StoreU32(d + 64, z), StoreU32(d + 96, z), d += 128;
  if (n & 64) StoreU32(d, z), StoreU32(d + 32, z), d += 64;
  if (n & 32) StoreU32(d, z), d += 32;
  if (n & 16) StoreU16(d, _mm_setzero_si128()), d += 16;
  if (n & 8) Zero8(d), d += 8;
  if (n & 4) Zero4(d), d += 4;
  if (n & 2) Zero2(d), d += 2;
  if (n & 1) Zero1(d);
}

__attribute__((always_inline)) static inline void VectorClear(NuvByte* d, std::int32_t n) {
  if (n < 256) {
    VectorClearSmall(d, n);
    return;
  }
  const __m256i z = _mm256_setzero_si256();
  const std::int32_t k = BytesToBoundary(d, 32);
  if (k) {
    StoreU32(d, z);
    d += k;
    n -= k;
  }
  if (n >= 256) {
    NuvByte* const end = d + (n & ~255);
    do {
      for (int j = 0; j < 256; j += 32) Store32(d + j, z);
      d += 256;
    } while (d != end);
    n &= 255;
  }
  if (n > 0) VectorClearSmall(d, n);
}

// Up to 2 MiB the vector clear, above it one repeated byte store.
static inline nuv::ByteRoute AvxClearRoute(std::int32_t n) {
  if (n > 0x200000) return nuv::ByteRoute::kStringStore;
  return n < 256 ? nuv::ByteRoute::kSmall : nuv::ByteRoute::kStoreLoop;
}

__attribute__((noinline)) static void AvxStringClear(void* dst, std::int32_t n) {
  RepStosb(static_cast<NuvByte*>(dst), static_cast<std::size_t>(n));
}

// The vector clear inline, the string-store clear out of line; the upper
// halves of the vector registers are cleared before returning either way.
__attribute__((always_inline)) static inline void AvxClearInline(void* dst, std::int32_t n) {
  if (n > 0x200000) {
    AvxStringClear(dst, n);
  } else {
    VectorClear(static_cast<NuvByte*>(dst), n);
    _mm256_zeroupper();
  }
}

#endif
