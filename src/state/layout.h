// SPDX-License-Identifier: BSD-3-Clause
// The layout of a filter state: where each region of the caller's buffer
// lies, as byte offsets from the state (which starts at the buffer's first
// 32-byte boundary), and how many bytes the buffer needs. One function for
// the size rule and both initialisations, so that the carving and the size
// can never disagree. Static inline: baseline and per-path sources include it.
#ifndef NUV_STATE_LAYOUT_H
#define NUV_STATE_LAYOUT_H

#include <cstdint>

#include "state/record.h"

namespace nuv {

struct StateLayout {
  std::uint32_t taps, delayLine, numerTable, recurTable, stepTable, work, work2;  // 0: the form has none
  std::int64_t bufferBytes;  // what the caller's buffer needs, in 64 bits so that an overflow shows
};

// count: sections (biquad form) or order (arbitrary form), at least 1.
// smallOrderTable: the arbitrary form keeps the small-order table of the AVX
// paths in its recursive-pass region (16n + 64 doubles instead of 4n + 12).
// Every region starts on a 16-byte boundary.
static inline StateLayout LayoutOf(NuvIIRKind kind, std::int32_t count, bool smallOrderTable) {
  const std::int64_t n = count;
  StateLayout l{};
  // The buffer-size rule: align16(40n) + align16(16n) + 8(32n + K) + 128,
  // with K = 1024 doubles of work space for the biquad form and 2048 otherwise.
  const std::int64_t workDoubles = kind == NuvIIRKindBiQuad ? 1024 : 2048;
  l.bufferBytes =
      ((40 * n + 15) & ~std::int64_t{15}) + ((16 * n + 15) & ~std::int64_t{15}) + 8 * (32 * n + workDoubles) + 128;
  if (l.bufferBytes > INT32_MAX) return l;  // too large for any buffer: no offsets

  const std::uint32_t u = static_cast<std::uint32_t>(count);
  l.taps = kHeaderBytes;
  if (kind == NuvIIRKindBiQuad) {
    // Taps b0 b1 b2 a1 a2 per section, delay line 2 per section, then the
    // feed-forward table (6 per section), the look-ahead matrices (20), the
    // per-sample table (6) and the work space.
    l.delayLine = l.taps + static_cast<std::uint32_t>(Align16(static_cast<std::int32_t>(40 * u)));
    l.numerTable = l.delayLine + 16u * u;
    l.recurTable = l.numerTable + 48u * u;
    l.stepTable = l.numerTable + 208u * u;
    l.work = l.numerTable + 256u * u;
    l.work2 = 0;
  } else {
    // Taps B0..BN, A1..AN in n + 1 pairs of slots, delay line of n + 1, the
    // feed-forward table of n + 1 pairs, the recursive-pass table, the work space.
    l.delayLine = l.taps + 16u * (u + 1);
    l.numerTable = l.delayLine + static_cast<std::uint32_t>(Align16(static_cast<std::int32_t>(8 * (u + 1))));
    l.recurTable = l.numerTable + 16u * (u + 1);
    const std::uint32_t recurDoubles = smallOrderTable ? 16u * u + 64u : 4u * u + 12u;
    l.stepTable = 0;
    l.work = l.recurTable + 8u * recurDoubles;
    l.work2 = l.work;
  }
  return l;
}

}  // namespace nuv

#endif
