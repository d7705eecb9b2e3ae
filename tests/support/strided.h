// SPDX-License-Identifier: BSD-3-Clause
// C channels of T elements (samples or delay values) at any byte strides in
// one guarded buffer: element (c, t) at c*cs + t*ss bytes from the origin,
// which lies `offset` bytes past a 64-byte boundary plus whatever the
// negative strides need before it. Every byte of the buffer that is not an
// element keeps the fill byte, so a test sees a write between elements as
// well as one past either end.
#ifndef NUV_TEST_SUPPORT_STRIDED_H
#define NUV_TEST_SUPPORT_STRIDED_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "support/guarded.h"

namespace nuvtest {

struct Layout {
  std::ptrdiff_t cs, ss;
  std::size_t offset;
};

struct Strided {
  static constexpr unsigned char kFill = 0xCD;
  Layout lay;
  int C, T;
  std::ptrdiff_t lo = 0, hi = 8;
  GuardedBuffer buf;
  static std::ptrdiff_t Lo(const Layout& l, int C, int T) {
    return (l.cs < 0 ? (C - 1) * l.cs : 0) + (l.ss < 0 ? (T - 1) * l.ss : 0);
  }
  static std::ptrdiff_t Hi(const Layout& l, int C, int T) {
    return (l.cs > 0 ? (C - 1) * l.cs : 0) + (l.ss > 0 ? (T - 1) * l.ss : 0) + 8;
  }
  Strided(const Layout& l, int c, int t)
      : lay(l), C(c), T(t), lo(Lo(l, c, t)), hi(Hi(l, c, t)), buf(C && T ? hi - lo : 0, l.offset, kFill) {}
  unsigned char* Origin() { return buf.bytes() - lo; }
  unsigned char* At(int c, int t) { return Origin() + c * lay.cs + t * lay.ss; }
  double Get(int c, int t) { return LoadAt(At(c, t)); }
  void Set(int c, int t, double v) { StoreAt(At(c, t), v); }
  // True when the guards and every byte between elements hold the fill.
  bool OnlyElementsWritten() {
    if (!buf.GuardsIntact()) return false;
    std::vector<char> element(buf.size(), 0);
    for (int c = 0; c < C; ++c)
      for (int t = 0; t < T; ++t) std::memset(&element[At(c, t) - buf.bytes()], 1, 8);
    for (std::size_t i = 0; i < buf.size(); ++i)
      if (!element[i] && buf.bytes()[i] != kFill) return false;
    return true;
  }
};

}  // namespace nuvtest

#endif
