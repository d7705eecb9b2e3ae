// SPDX-License-Identifier: BSD-3-Clause
// The small-order table builder (AVX paths only; the SSE paths never build it).
#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "state/small_order_table.h"

#if NUV_PATH_AVX_FAMILY

NUV_PATH_BEGIN

namespace {

// Applies the recursion along the lanes of one row: lane l loses
// sum_{q=1..min(l,N)} A_q * lane[l-q], the terms taken for q = 1, 2, ... .
// The rounding of each step is this path's (see BuildSmallOrderTable).
void RecurseAlongLanes(double* row, int order, const double* a /* a[q] = A_q */) {
  for (int l = 1; l < kSmallOrderLanes; ++l) {
    const int terms = l < order ? l : order;
    double v = row[l];
    if (kFused && order == 2) {
      // The A_2 term first, then A_1, each fused with its subtraction.
      if (terms == 2) v = FusedMulAdd(-a[2], row[l - 2], v);
      v = FusedMulAdd(-a[1], row[l - 1], v);
    } else if (kFused) {
      // Pairs of rounded products subtracted one after the other; an odd
      // last term is fused.
      int q = 1;
      for (; q + 1 <= terms; q += 2) {
        v = v - a[q] * row[l - q];
        v = v - a[q + 1] * row[l - q - 1];
      }
      if (q == terms) v = FusedMulAdd(-a[q], row[l - q], v);
    } else {
      for (int q = 1; q <= terms; ++q) v = v - a[q] * row[l - q];
    }
    row[l] = v;
  }
}

}  // namespace

std::int32_t BuildSmallOrderTable(std::int32_t order, const double* taps, double* region) {
  if (order < kSmallOrderMin || order > kSmallOrderMax) return 0;
  const int n = order;
  const int rows = 2 * n + 8;
  for (int i = 0; i < 16 * n + 64; ++i) region[i] = 0.0;

  const double* b = taps;      // b[k] = B_k, k = 0 .. N
  const double* a = taps + n;  // a[q] = A_q, q = 1 .. N
  // Direct terms: input row j, lane l holds B_{N+l-j} for l <= j <= l+N.
  for (int l = 0; l < kSmallOrderLanes; ++l)
    for (int j = l; j <= l + n; ++j) region[j * kSmallOrderLanes + l] = b[n + l - j];
  // State row N+8+i, lane l holds -A_{N-i+l} while N-i+l <= N.
  for (int i = 0; i < n; ++i)
    for (int l = 0; l <= i; ++l) region[(n + 8 + i) * kSmallOrderLanes + l] = -a[n - i + l];

  for (int r = 0; r < rows; ++r) RecurseAlongLanes(region + r * kSmallOrderLanes, n, a);
  return 1;
}

NUV_PATH_END

#endif
