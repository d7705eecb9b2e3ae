// SPDX-License-Identifier: BSD-3-Clause
// The small-order direct kernel of the AVX paths (orders 2 to 8) as one
// inline run per order, which the driver's small-order block calls (and the
// tests, for the kernel on its own). The driver hands over the N outputs before the run in
// registers (it has just computed them), so that the first group does not wait
// for them to come back from memory. Include only from per-path sources of
// the AVX paths: the definitions live in the path namespace.
#ifndef NUV_KERNELS_SMALL_ORDER_RUN_H
#define NUV_KERNELS_SMALL_ORDER_RUN_H

#include <immintrin.h>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/simd_ops.h"
#include "state/small_order_table.h"

#if NUV_PATH_AVX_FAMILY

NUV_PATH_BEGIN

namespace small_order {

// Every product joining a partial sum goes through MulAdd (fused on the AVX2
// path, a rounded product and a rounded addition on the AVX path), and the
// feedback of the last outputs through NegMulAdd (the same, subtracted).
using simd::Add;
using simd::Mul;
using simd::MulAdd;
using simd::NegMulAdd;

// Lane K of v in all four lanes: the 128-bit half that holds it copied to
// both halves, then an in-lane permute. The AVX path has no four-lane
// permute, and on AMD Zen 3 the pair costs about what AVX2's vpermpd does
// (some six cycles of latency in a dependent chain), so both paths use it;
// lane 0 on the AVX2 path takes one register broadcast (about half that).
// The broadcasts lie on the chain from one group to the next.
template <int K>
inline __m256d Broadcast(__m256d v) {
#if NUV_PATH_FUSED
  if constexpr (K == 0) return _mm256_broadcastsd_pd(_mm256_castpd256_pd128(v));
#endif
  const __m256d half = _mm256_permute2f128_pd(v, v, K < 2 ? 0x00 : 0x11);
  return _mm256_permute_pd(half, K % 2 ? 0xF : 0x0);
}

// Lane K of v.
template <int K>
inline double Lane(__m256d v) {
  const __m128d half = K < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
  return _mm_cvtsd_f64(K % 2 ? _mm_unpackhi_pd(half, half) : half);
}

// Sample j of a group (src[t+j]) in the four lanes, for the row that it
// multiplies. Input rows N+1 .. N+3 hold exact zeros in their lanes
// l < j-N, the outputs that come before the sample. There the broadcast
// keeps only the sample's sign: the zero entry times that signed zero is the
// very zero that it gives for any finite sample, and a NaN or an infinity
// never reaches an output before it. The sample is read through the
// any-address load: Clang's _mm256_broadcast_sd dereferences a double
// pointer, which a sample's address need not allow.
template <int N>
inline __m256d Sample(const double* src, int j) {
  const __m256d v = _mm256_set1_pd(LoadSample(src + j));
  if (j <= N) return v;
  constexpr long long kSign = static_cast<long long>(0x8000000000000000ull);
  const int z = j - N;  // lanes 0 .. z-1 take the sign only
  const __m256i keep = _mm256_set_epi64x(z > 3 ? kSign : -1, z > 2 ? kSign : -1, z > 1 ? kSign : -1, kSign);
  return _mm256_and_pd(v, _mm256_castsi256_pd(keep));
}

// The products of input rows 0 .. N+3 (rows[j], lanes 0..3 of row j) with
// their samples, round robin into K partial sums: row j joins sum j % K.
template <int N, int K>
inline void InputSums(const double* src, const __m256d* rows, __m256d* sum) {
#pragma GCC unroll 16
  for (int j = 0; j < K; ++j) sum[j] = Mul(rows[j], Sample<N>(src, j));
#pragma GCC unroll 16
  for (int j = K; j < N + 4; ++j) sum[j % K] = MulAdd(rows[j], Sample<N>(src, j), sum[j % K]);
}

// The outputs of a group travel to the next one as two two-lane halves, so
// that each previous output reaches both lanes of a half with one in-lane
// shuffle (a cycle) rather than all four lanes of a vector (four cycles or
// more on the chain from one group to the next). The products with the four
// newest outputs are therefore formed per half; every lane still goes
// through exactly the operations of a four-lane group.
struct Newest {
  __m128d y01, y23;  // y[t-4], y[t-3] and y[t-2], y[t-1]
};

// One group for orders 2 to 4: the four outputs y[s .. s+3] straight from
// the samples src[t .. t+N+3] and the N outputs before the group, lane l of
// every row multiplying its sample or output. The input products go round
// robin into K partial sums and the products with the previous outputs come
// last, the oldest first, so that the chain from one group to the next is one
// in-lane shuffle, one multiply-add and the additions of the K sums.
// g[2k], g[2k+1] are the two halves of state row 2N+7-k (the row of
// y[t-1-k]). Returns the new outputs in `cur`.
template <int N>
inline void Group(const double* src, const __m256d* rows, const __m128d* g, Newest& cur) {
  static_assert(N >= 2 && N <= 4, "orders above 4 take GroupWide");
  constexpr int K = N <= 2 ? 2 : 4;
  __m256d sum[K];
  InputSums<N, K>(src, rows, sum);
  __m128d lo[K], hi[K];
#pragma GCC unroll 16
  for (int j = 0; j < K; ++j) {
    lo[j] = _mm256_castpd256_pd128(sum[j]);
    hi[j] = _mm256_extractf128_pd(sum[j], 1);
  }
  __m128d q[4];
  q[0] = _mm_unpackhi_pd(cur.y23, cur.y23);
  q[1] = _mm_unpacklo_pd(cur.y23, cur.y23);
  if constexpr (N > 2) q[2] = _mm_unpackhi_pd(cur.y01, cur.y01);
  if constexpr (N > 3) q[3] = _mm_unpacklo_pd(cur.y01, cur.y01);
    // y[t-1-k] joins sum k % K.
#pragma GCC unroll 4
  for (int k = N - 1; k >= 0; --k) {
    lo[k % K] = MulAdd(g[2 * k], q[k], lo[k % K]);
    hi[k % K] = MulAdd(g[2 * k + 1], q[k], hi[k % K]);
  }
  if constexpr (K == 4) {
    cur.y01 = Add(Add(lo[0], lo[1]), Add(lo[2], lo[3]));
    cur.y23 = Add(Add(hi[0], hi[1]), Add(hi[2], hi[3]));
  } else {
    cur.y01 = Add(lo[0], lo[1]);
    cur.y23 = Add(hi[0], hi[1]);
  }
}

// The same group for orders above 4 (from 3 in the 32-bit build) with the
// newest outputs as four-lane vectors: there the products with the older
// outputs and the extra input rows make the two-lane form cost more than its
// shorter chain saves. The sums and their order are the two-lane form's. `cur`
// holds y[t-4 .. t-1] on entry and the new outputs on return, `older`
// y[t-8 .. t-5]; st[i] is state row N+8+i (the row of y[t-N+i]).
template <int N>
inline void GroupWide(const double* src, const __m256d* rows, const __m256d* st, __m256d older, __m256d& cur) {
  constexpr int K = 4;
  __m256d sum[K];
  InputSums<N, K>(src, rows, sum);
  // y[t-1-k] joins sum k % K, the oldest first; each broadcast is made where
  // it is used, so that none waits in memory in the 32-bit build, whose
  // eight vector registers the four sums nearly fill.
  const auto join = [&](int k, __m256d p) { sum[k % K] = MulAdd(st[N - 1 - k], p, sum[k % K]); };
  if constexpr (N > 7) join(7, Broadcast<0>(older));
  if constexpr (N > 6) join(6, Broadcast<1>(older));
  if constexpr (N > 5) join(5, Broadcast<2>(older));
  if constexpr (N > 4) join(4, Broadcast<3>(older));
  if constexpr (N > 3) join(3, Broadcast<0>(cur));
  join(2, Broadcast<1>(cur));
  join(1, Broadcast<2>(cur));
  join(0, Broadcast<3>(cur));
  cur = Add(Add(sum[0], sum[1]), Add(sum[2], sum[3]));
}

// The outputs out[0 .. m-1] of order N: groups of four from lanes 0..3 of
// the table, each taking its previous outputs from the group before, then the
// last m mod 4 by the difference equation from `taps`.
// prev[0 .. N-1] are the N outputs before out[0], the oldest first (the
// values of out[-N .. -1]); last[0 .. N-1] receives the N newest outputs,
// the newest first (out[m-1], out[m-2], ...), for the delay-line rebuild.
// Reads src[0 .. m+N-1]; src and out do not overlap; m >= 1.
template <int N>
__attribute__((always_inline)) inline void Run(const double* src, double* out, int m, const double* table,
                                               const double* taps, const double* prev, double* last) {
  // Lanes 0..3 of the table's rows, rows[j] from row j (those that do not
  // fit in registers are spilled aligned, so that no load of a group crosses
  // a cache line whatever the table's alignment). The groups read input rows
  // 0 .. N+3 and the N state rows; a row of the table is eight lanes wide,
  // and its lanes 4..7 and input rows N+4 .. N+7 are read by no group.
  constexpr int L = kSmallOrderLanes;
  __m256d rows[2 * N + 8];
#pragma GCC unroll 16
  for (int j = 0; j < 2 * N + 8; ++j) rows[j] = _mm256_loadu_pd(table + L * j);
  const __m256d* st = rows + N + 8;
  // The outputs before the first group; the lanes before output 0 of the
  // block are never multiplied and hold 0.
  Newest cur;
  cur.y23 = _mm_set_pd(LoadSample(prev + N - 1), LoadSample(prev + N - 2));
  cur.y01 = _mm_set_pd(N > 2 ? LoadSample(prev + N - 3) : 0.0, N > 3 ? LoadSample(prev + N - 4) : 0.0);
  __m256d older = _mm256_setzero_pd();
  if constexpr (N > 4)
    older = _mm256_set_pd(LoadSample(prev + N - 5), N > 5 ? LoadSample(prev + N - 6) : 0.0,
                          N > 6 ? LoadSample(prev + N - 7) : 0.0, N > 7 ? LoadSample(prev + N - 8) : 0.0);
  int t = 0;
  // Orders 3 and 4 take the four-lane group too where there are only eight
  // vector registers: the two-lane halves of four partial sums and the
  // newest outputs overflow them, and a partial sum of the chain waits on
  // the stack. Order 2 keeps its two sums, which fit.
  if constexpr (N > 4 || (N > 2 && !kSixteenVectorRegisters)) {
    __m256d wide = _mm256_insertf128_pd(_mm256_castpd128_pd256(cur.y01), cur.y23, 1);
    for (; t + 4 <= m; t += 4) {
      const __m256d before = wide;
      GroupWide<N>(src + t, rows, st, older, wide);
      _mm256_storeu_pd(out + t, wide);
      older = before;
    }
    cur.y01 = _mm256_castpd256_pd128(wide);
    cur.y23 = _mm256_extractf128_pd(wide, 1);
  } else {
    // The halves of the state rows of the newest outputs: y[t-1-k] has row
    // 2N+7-k.
    __m128d g[2 * N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
      g[2 * k] = _mm_loadu_pd(table + L * (2 * N + 7 - k));
      g[2 * k + 1] = _mm_loadu_pd(table + L * (2 * N + 7 - k) + 2);
    }
    for (; t + 4 <= m; t += 4) {
      Group<N>(src + t, rows, g, cur);
      _mm_storeu_pd(out + t, cur.y01);
      _mm_storeu_pd(out + t + 2, cur.y23);
    }
  }

  // The last m mod 4 outputs by the difference equation: the numerator from
  // the oldest sample on, then the feedback from the newest output on. w[q-1]
  // is the output q places before the one being made, taken from registers
  // (not read back from memory); so are the N newest outputs handed back.
  const double* b = taps;
  const double* a = taps + N;
  double* w = last;
  if (t == 0) {
#pragma GCC unroll 16
    for (int q = 1; q <= N; ++q) w[q - 1] = LoadSample(prev + N - q);
  } else {  // older holds the four before the newest (orders above 4)
    w[0] = _mm_cvtsd_f64(_mm_unpackhi_pd(cur.y23, cur.y23));
    w[1] = _mm_cvtsd_f64(cur.y23);
    if constexpr (N > 2) w[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(cur.y01, cur.y01));
    if constexpr (N > 3) w[3] = _mm_cvtsd_f64(cur.y01);
    if constexpr (N > 4) w[4] = Lane<3>(older);
    if constexpr (N > 5) w[5] = Lane<2>(older);
    if constexpr (N > 6) w[6] = Lane<1>(older);
    if constexpr (N > 7) w[7] = Lane<0>(older);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 3; ++i) {
    if (t + i == m) break;
    const double* x = src + t + i;
    double v = Mul(b[N], LoadSample(x));
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) v = MulAdd(b[k], LoadSample(x + N - k), v);
#pragma GCC unroll 16
    for (int q = 1; q <= N; ++q) v = NegMulAdd(a[q], w[q - 1], v);
    StoreSample(out + t + i, v);
#pragma GCC unroll 16
    for (int q = N - 1; q > 0; --q) w[q] = w[q - 1];
    w[0] = v;
  }
}

}  // namespace small_order

NUV_PATH_END

#endif

#endif
