// SPDX-License-Identifier: BSD-3-Clause
// The small-order table builder of the AVX paths: for 2 <= order <= 8 it
// fills the recursive-pass region (16*order + 64 doubles) with 2*order + 8
// rows of eight lanes and returns 1; for any other order it writes nothing and
// returns 0. `taps` are the normalised taps B0..BN, A1..AN.
//
// Row layout, row r at region + 8r, lane l belonging to output y[s+l]:
//   input row j (j = 0 .. N+7): coefficients of source sample x[s-N+j];
//   state row N+8+i (i = 0 .. N-1): coefficients of output y[s-N+i].
// Every row holds eight lanes and the region's size (LayoutOf) counts all of
// them, but the direct kernel reads only lanes 0..3 of input rows 0 .. N+3
// and of the state rows: lanes 4..7 and input rows N+4 .. N+7 are written
// and never read.
#ifndef NUV_STATE_SMALL_ORDER_TABLE_H
#define NUV_STATE_SMALL_ORDER_TABLE_H

#include <cstdint>

#include "frame/path.h"

namespace nuv {

constexpr int kSmallOrderMin = 2;
constexpr int kSmallOrderMax = 8;
constexpr int kSmallOrderLanes = 8;

NUV_IN_AVX_PATHS(std::int32_t BuildSmallOrderTable(std::int32_t order, const double* taps, double* region);)

}  // namespace nuv

#endif
