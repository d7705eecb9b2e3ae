// SPDX-License-Identifier: BSD-3-Clause
// The state record at the start of every filter state, and its carving.
//
// Every field is one 32-bit word on both targets: the pointer fields hold byte
// offsets from the state's own address (0 meaning null), so the record is 44
// bytes in its 64-byte header and the buffer-size contract is the same on 32-
// and 64-bit x86. Helpers here are static inline: per-path sources include
// this header, and each object keeps its own copy.
#ifndef NUV_STATE_RECORD_H
#define NUV_STATE_RECORD_H

#include <cstddef>
#include <cstdint>

#include "nuvs.h"

// Offsets are bytes from the state; their regions are laid out by LayoutOf
// (state/layout.h). "Biquad" is the cascade form, "arbitrary" the direct form.
struct NuvsIIRState_64f {
  std::uint32_t kind;        // NuvIIRKindBiQuad, NuvIIRKindArbitrary, or NuvIIRKindRefused after a refusal
  std::uint32_t taps;        // biquad: b0 b1 b2 a1 a2 per section, normalised; arbitrary: B0..BN, A1..AN
  std::uint32_t delayLine;   // biquad: two values per section; arbitrary: N values and a zero slot after them
  std::int32_t delayLen;     // values in the delay line: biquad 2 * sections; arbitrary N
  std::uint32_t numerTable;  // feed-forward coefficients, each twice (both lanes); both forms
  std::uint32_t recurTable;  // biquad: look-ahead matrices; arbitrary: look-ahead or small-order table
  std::int32_t numSections;  // biquad: sections; arbitrary: 0
  std::uint32_t stepTable;   // biquad: per-sample table (b0 b0 b1 b2 -a1 -a2); arbitrary: the method (below)
  std::uint32_t work;        // work space of the block methods (1024 doubles biquad, 2048 arbitrary)
  std::uint32_t work2;       // a second work area: biquad 0 (none); arbitrary the same offset as work,
                             // kept for the record's layout; no filtering code reads it
  std::int32_t reserved;     // always 0
};
static_assert(sizeof(NuvsIIRState_64f) == 44, "the record is eleven 32-bit words");

namespace nuv {

using NuvIIRKind = std::uint32_t;
constexpr NuvIIRKind NuvIIRKindArbitrary = 0x49493133u;
constexpr NuvIIRKind NuvIIRKindBiQuad = 0x49493134u;
// The state kind that a refused initialisation (a zero leading coefficient)
// leaves: neither form's, so that filtering refuses the state rather than
// run on taps and tables that were never written, whatever the buffer held
// before.
constexpr NuvIIRKind NuvIIRKindRefused = 0;

constexpr std::size_t kStateAlign = 32;   // the state starts at a 32-byte boundary
constexpr std::size_t kHeaderBytes = 64;  // the record's region
constexpr int kMaxBlock = 1024;           // doubles of work space that filtering uses

// The arbitrary-order form has no step table; its initialisation keeps in
// that word the method that filtering must take. kArbitraryPerSampleOnly:
// every output through the per-sample recursion, whatever the block length.
constexpr std::uint32_t kArbitraryBlockMethods = 0u;
constexpr std::uint32_t kArbitraryPerSampleOnly = 1u;
static inline bool ArbitraryPerSampleOnly(const NuvsIIRState_64f* s) { return s->stepTable == kArbitraryPerSampleOnly; }

// The address of a region from its offset; null for offset 0.
static inline double* StateRegion(NuvsIIRState_64f* s, std::uint32_t offset) {
  return offset ? reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(s) + offset) : nullptr;
}
static inline const double* StateRegion(const NuvsIIRState_64f* s, std::uint32_t offset) {
  return offset ? reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(s) + offset) : nullptr;
}

// The offset of an address inside the state (null gives 0).
static inline std::uint32_t StateOffset(const NuvsIIRState_64f* s, const void* p) {
  return p ? static_cast<std::uint32_t>(static_cast<const unsigned char*>(p) -
                                        reinterpret_cast<const unsigned char*>(s))
           : 0u;
}

// The state's place in the caller's buffer: its first 32-byte boundary.
static inline NuvsIIRState_64f* StateInBuffer(unsigned char* pBuf) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pBuf);
  const std::uintptr_t gap = (0u - a) & (kStateAlign - 1);
  return reinterpret_cast<NuvsIIRState_64f*>(pBuf + gap);
}

// Marks the state refused and returns the refusal's status.
static inline NuvStatus RefuseState(NuvsIIRState_64f* s) {
  s->kind = NuvIIRKindRefused;
  return nuvStsDivByZeroErr;
}

static inline std::int32_t Align16(std::int32_t x) { return (x + 15) & ~15; }

}  // namespace nuv

#endif
