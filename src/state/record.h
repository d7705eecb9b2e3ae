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

struct NuvsIIRState_64f {
  std::uint32_t kind;
  std::uint32_t taps;
  std::uint32_t delayLine;
  std::int32_t delayLen;
  std::uint32_t numerTable;
  std::uint32_t recurTable;
  std::int32_t numSections;
  std::uint32_t stepTable;
  std::uint32_t work;
  std::uint32_t work2;
  std::int32_t reserved;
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

constexpr std::size_t kStateAlign = 32;    // the state starts at a 32-byte boundary
constexpr std::size_t kHeaderBytes = 64;   // the record's region
constexpr int kMaxBlock = 1024;            // doubles of work space that filtering uses

// The address of a region from its offset; null for offset 0.
static inline double* StateRegion(NuvsIIRState_64f* s, std::uint32_t offset) {
  return offset ? reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(s) + offset) : nullptr;
}
static inline const double* StateRegion(const NuvsIIRState_64f* s, std::uint32_t offset) {
  return offset ? reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(s) + offset)
                : nullptr;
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
