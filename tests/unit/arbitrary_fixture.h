// SPDX-License-Identifier: BSD-3-Clause
// Shared helpers of the arbitrary-order tests: a state in a guarded buffer of
// exactly the contract's size, views of its regions, and the error bound
// against the long-double reference.
#ifndef NUV_TESTS_UNIT_ARBITRARY_FIXTURE_H
#define NUV_TESTS_UNIT_ARBITRARY_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "api/path_table.h"
#include "state/record.h"
#include "state/size.h"
#include "support/guarded.h"
#include "support/paths.h"
#include "support/reference.h"

namespace arbtest {

inline int ArbitraryBytes(int order) {
  int size = 0;
  EXPECT_EQ(nuv::IIRStateSize(order, nuv::NuvIIRKindArbitrary, &size), nuvStsNoErr);
  return size;
}

inline bool SmallOrderPath(int path, int order) {
  return (path == nuv::PathAvx || path == nuv::PathAvx2) && order >= 2 && order <= 8;
}

// An arbitrary-order state initialised on one path inside a guarded buffer of
// exactly ArbitraryBytes(order) bytes.
struct Arb {
  int path;
  int order;
  nuvtest::GuardedBuffer buf;
  NuvsIIRState_64f* s = nullptr;
  NuvStatus status = 1;

  Arb(int p, const std::vector<double>& taps, const double* dly = nullptr, std::size_t offset = 0,
      unsigned char fill = 0xCD)
      : path(p), order(static_cast<int>(taps.size() / 2) - 1), buf(ArbitraryBytes(order), offset, fill) {
    status = nuv::kPathOps[p].init(&s, taps.data(), order, dly, buf.bytes());
  }
  double* taps() const { return nuv::StateRegion(s, s->taps); }
  double* delay() const { return nuv::StateRegion(s, s->delayLine); }
  double* numer() const { return nuv::StateRegion(s, s->numerTable); }
  double* recur() const { return nuv::StateRegion(s, s->recurTable); }
  double* work() const { return nuv::StateRegion(s, s->work); }
  std::vector<double> DelayLine() const { return std::vector<double>(delay(), delay() + order); }
  NuvStatus Filter(const double* src, double* dst, int len) { return nuv::kPathOps[path].filter(src, dst, len, s); }
};

// True when every byte of [p, p + bytes) still holds the fill byte.
inline bool Untouched(const void* p, std::size_t bytes, unsigned char fill = 0xCD) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < bytes; ++i)
    if (c[i] != fill) return false;
  return true;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Error bound of a double-precision run of the filter against the exact
// recursion on the same taps. Every output is a sum of 2N+1 products (or, in
// the block methods, of look-ahead products whose coefficients are sums of
// up to four products of impulse-response terms and taps); each rounding
// contributes at most eps times the magnitude of the terms, and a local error
// is carried on through 1/A with a gain of at most sum|h| (h the impulse
// response of 1/A). So with M = sum|B|*max|x| + sum|A|*max|y|:
//   |y - y_exact| <= K * (2N + 8) * eps * H^2 * M,  H = sum|h|.
// One factor H covers the propagation, the other the size of the look-ahead
// coefficients; K = 4 leaves room for the normalisation by 1/a0 and the
// rebuilt delay line. The same bound holds for two double runs of the same
// filter against each other (twice the bound, but both are far below it).
struct Bound {
  long double value = 0;
  long double scale = 0;  // max |y|
};

inline long double ImpulseGain(const std::vector<double>& taps) {
  const int n = static_cast<int>(taps.size() / 2) - 1;
  const long double r = 1.0L / taps[n + 1];
  std::vector<long double> h(8192, 0.0L);
  long double sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    long double v = i == 0 ? 1.0L : 0.0L;
    for (int j = 1; j <= n && j <= static_cast<int>(i); ++j) v -= taps[n + 1 + j] * r * h[i - j];
    h[i] = v;
    sum += std::fabs(v);
  }
  return sum;
}

inline Bound ReferenceBound(const std::vector<double>& taps, const std::vector<double>& x,
                            const std::vector<long double>& y) {
  const int n = static_cast<int>(taps.size() / 2) - 1;
  const long double r = 1.0L / std::fabs(static_cast<long double>(taps[n + 1]));
  long double sb = 0, sa = 0, xmax = 0;
  for (int k = 0; k <= n; ++k) sb += std::fabs(static_cast<long double>(taps[k])) * r;
  for (int k = 1; k <= n; ++k) sa += std::fabs(static_cast<long double>(taps[n + 1 + k])) * r;
  for (double v : x) xmax = std::fabs(v) > xmax ? std::fabs(v) : xmax;
  Bound b;
  b.scale = nuvtest::MaxAbs(y);
  const long double h = ImpulseGain(taps);
  const long double eps = std::numeric_limits<double>::epsilon();
  b.value = 4.0L * (2 * n + 8) * eps * h * h * (sb * xmax + sa * b.scale);
  return b;
}

}  // namespace arbtest

#endif
