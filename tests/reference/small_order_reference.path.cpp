// SPDX-License-Identifier: BSD-3-Clause
// Reference copy (see reference/arbitrary_reference.h): the small-order
// direct kernel in its plain schedule, one group of four outputs after the
// other from lanes 0..3 of the table, each group taking its previous outputs
// from the one before; its results are the bits that the tuned small-order
// block must keep.
#include <immintrin.h>

#include <cstdint>

#include "frame/path.h"
#include "reference/arbitrary_reference.h"
#include "reference/reference_ops.h"
#include "state/record.h"
#include "state/small_order_table.h"

#if NUV_PATH_AVX_FAMILY

NUV_PATH_BEGIN

namespace ref {

namespace {

// A product joining a partial sum (MulAdd, MulSub): fused on the AVX2 path,
// a rounded product and a rounded addition on the AVX path.
using reference_ops::Add;
using reference_ops::Mul;
using reference_ops::MulAdd;
using reference_ops::MulSub;

// Lane K of v in all four lanes.
template <int K>
inline __m256d Broadcast(__m256d v) {
#if NUV_PATH_FUSED
  return _mm256_permute4x64_pd(v, K * 0x55);
#else
  const __m256d half = _mm256_permute2f128_pd(v, v, K < 2 ? 0x00 : 0x11);
  return _mm256_permute_pd(half, K % 2 ? 0xF : 0x0);
#endif
}

// y[t-1-k] in all four lanes, k = 0 .. 7, from lo = y[t-8 .. t-5] and
// hi = y[t-4 .. t-1].
template <int K>
inline __m256d Previous(__m256d lo, __m256d hi) {
  if constexpr (K < 4)
    return Broadcast<3 - K>(hi);
  else
    return Broadcast<7 - K>(lo);
}

// One group (H = 1) or two (H = 2): the outputs y[s .. s+4H-1] straight
// from the samples src[t .. t+N+4H-1] and the N outputs before the group, lane
// l of every row multiplying its sample or output. The input products go
// round robin into K partial sums per half and the products with the
// previous outputs come last, so that the chain from one group to the next is
// one broadcast, ceil(N/K) multiply-adds and the additions of the K sums.
template <int N, int H>
inline void Group(const double* src, const __m256d* r, __m256d& ylo, __m256d& yhi) {
  constexpr int K = N <= 2 ? 2 : 4;
  const __m256d* state = r + 2 * (N + 8);  // state row N+8+i at state[2i], state[2i+1]
  __m256d lo[K], hi[K];
#pragma GCC unroll 16
  for (int j = 0; j < K; ++j) {
    const __m256d x = _mm256_broadcast_sd(src + j);
    lo[j] = Mul(r[2 * j], x);
    if (H == 2) hi[j] = Mul(r[2 * j + 1], x);
  }
#pragma GCC unroll 16
  for (int j = K; j < N + 4 * H; ++j) {
    const __m256d x = _mm256_broadcast_sd(src + j);
    if (j < N + 4) lo[j % K] = MulAdd(r[2 * j], x, lo[j % K]);
    if (H == 2) hi[j % K] = MulAdd(r[2 * j + 1], x, hi[j % K]);
  }
  __m256d p[8];
  p[0] = Previous<0>(ylo, yhi);
  if constexpr (N > 1) p[1] = Previous<1>(ylo, yhi);
  if constexpr (N > 2) p[2] = Previous<2>(ylo, yhi);
  if constexpr (N > 3) p[3] = Previous<3>(ylo, yhi);
  if constexpr (N > 4) p[4] = Previous<4>(ylo, yhi);
  if constexpr (N > 5) p[5] = Previous<5>(ylo, yhi);
  if constexpr (N > 6) p[6] = Previous<6>(ylo, yhi);
  if constexpr (N > 7) p[7] = Previous<7>(ylo, yhi);
    // y[t-1-k] joins sum k % K; its row is state row 2N+7-k.
#pragma GCC unroll 16
  for (int k = N - 1; k >= 0; --k) {
    lo[k % K] = MulAdd(state[2 * (N - 1 - k)], p[k], lo[k % K]);
    if (H == 2) hi[k % K] = MulAdd(state[2 * (N - 1 - k) + 1], p[k], hi[k % K]);
  }
  __m256d rlo, rhi = yhi;
  if constexpr (K == 4) {
    rlo = Add(Add(lo[0], lo[1]), Add(lo[2], lo[3]));
    if (H == 2) rhi = Add(Add(hi[0], hi[1]), Add(hi[2], hi[3]));
  } else {
    rlo = Add(lo[0], lo[1]);
    if (H == 2) rhi = Add(hi[0], hi[1]);
  }
  if (H == 2) {
    ylo = rlo;
    yhi = rhi;
  } else {  // four new outputs: the newest four are now (old hi, new)
    ylo = yhi;
    yhi = rlo;
  }
}

// One order, fully unrolled: groups of four outputs from lanes 0..3 of the
// table, then the last m mod 4 outputs by the difference equation.
template <int N>
void Direct(const double* src, double* out, int m, const double* table, const double* taps) {
  // Every row that a group reads, loaded once (those that do not fit in
  // registers are spilled aligned, so that no load of a group crosses a cache
  // line whatever the table's alignment).
  constexpr int L = kSmallOrderLanes;
  __m256d r[2 * (2 * N + 8)];
#pragma GCC unroll 16
  for (int j = 0; j < 2 * N + 8; ++j) {
    r[2 * j] = _mm256_loadu_pd(table + L * j);
    r[2 * j + 1] = _mm256_loadu_pd(table + L * j + 4);
  }
  // The N outputs before the first group, y[t-8 .. t-5] and y[t-4 .. t-1],
  // gathered one by one (the caller has just stored them one by one, which
  // a single wide load could not take over); the lanes before output 0 of
  // the block are never multiplied and hold 0.
  const __m256d yhi0 = _mm256_set_pd(out[-1], out[-2], N > 2 ? out[-3] : 0.0, N > 3 ? out[-4] : 0.0);
  const __m256d ylo0 = N > 4
                           ? _mm256_set_pd(out[-5], N > 5 ? out[-6] : 0.0, N > 6 ? out[-7] : 0.0, N > 7 ? out[-8] : 0.0)
                           : _mm256_setzero_pd();
  __m256d ylo = ylo0, yhi = yhi0;
  int t = 0;
  for (; t + 4 <= m; t += 4) {
    Group<N, 1>(src + t, r, ylo, yhi);
    _mm256_storeu_pd(out + t, yhi);
  }

  // The last m mod 4 outputs by the difference equation: the numerator from
  // the oldest sample on, then the feedback from the newest output on.
  const double* b = taps;
  const double* a = taps + N;
  for (; t < m; ++t) {
    double v = b[N] * src[t];
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) v = MulAdd(b[k], src[t + N - k], v);
#pragma GCC unroll 16
    for (int q = 1; q <= N; ++q) v = MulSub(a[q], out[t - q], v);
    out[t] = v;
  }
}

}  // namespace

void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state) {
  if (m <= 0) return;
  const double* table = StateRegion(state, state->recurTable);
  const double* taps = StateRegion(state, state->taps);
  switch (state->delayLen) {
    case 2: Direct<2>(src, out, m, table, taps); break;
    case 3: Direct<3>(src, out, m, table, taps); break;
    case 4: Direct<4>(src, out, m, table, taps); break;
    case 5: Direct<5>(src, out, m, table, taps); break;
    case 6: Direct<6>(src, out, m, table, taps); break;
    case 7: Direct<7>(src, out, m, table, taps); break;
    case 8: Direct<8>(src, out, m, table, taps); break;
    default: break;
  }
}

}  // namespace ref

NUV_PATH_END

#endif
