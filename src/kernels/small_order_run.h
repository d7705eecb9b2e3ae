// The small-order direct kernel of the AVX paths (orders 2 to 8) as one
// inline run per order, shared by the kernel's entry and by the driver's
// small-order block. The driver hands over the N outputs before the run in
// registers (it has just computed them), so that the first step does not wait
// for them to come back from memory. Include only from per-path sources of
// the AVX paths: the definitions live in the path namespace.
#ifndef NUV_KERNELS_SMALL_ORDER_RUN_H
#define NUV_KERNELS_SMALL_ORDER_RUN_H

#include <immintrin.h>

#include <cmath>

#include "frame/path.h"
#include "state/small_order_table.h"

#if NUV_PATH_ID == 3 || NUV_PATH_ID == 4

NUV_PATH_BEGIN

namespace small_order {

// A product joining a partial sum: fused on the AVX2 path, a rounded product
// and a rounded addition on the AVX path.
#if NUV_PATH_ID == 4
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) { return _mm256_fmadd_pd(a, b, acc); }
inline double MulAdd(double a, double b, double acc) { return std::fma(a, b, acc); }
inline double MulSub(double a, double b, double acc) { return std::fma(-a, b, acc); }
#else
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) { return _mm256_add_pd(_mm256_mul_pd(a, b), acc); }
inline double MulAdd(double a, double b, double acc) { return acc + a * b; }
inline double MulSub(double a, double b, double acc) { return acc - a * b; }
#endif

inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }

// Lane K of v in all four lanes.
template <int K>
inline __m256d Broadcast(__m256d v) {
#if NUV_PATH_ID == 4
  return _mm256_permute4x64_pd(v, K * 0x55);
#else
  const __m256d half = _mm256_permute2f128_pd(v, v, K < 2 ? 0x00 : 0x11);
  return _mm256_permute_pd(half, K % 2 ? 0xF : 0x0);
#endif
}

// Lane K of v.
template <int K>
inline double Lane(__m256d v) {
  const __m128d half = K < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
  return _mm_cvtsd_f64(K % 2 ? _mm_unpackhi_pd(half, half) : half);
}

// p[k] = y[t-1-k] in all four lanes, k < N, from lo = y[t-8 .. t-5] and
// hi = y[t-4 .. t-1].
template <int N>
inline void Previous(__m256d lo, __m256d hi, __m256d* p) {
  p[0] = Broadcast<3>(hi);
  if constexpr (N > 1) p[1] = Broadcast<2>(hi);
  if constexpr (N > 2) p[2] = Broadcast<1>(hi);
  if constexpr (N > 3) p[3] = Broadcast<0>(hi);
  if constexpr (N > 4) p[4] = Broadcast<3>(lo);
  if constexpr (N > 5) p[5] = Broadcast<2>(lo);
  if constexpr (N > 6) p[6] = Broadcast<1>(lo);
  if constexpr (N > 7) p[7] = Broadcast<0>(lo);
}

// One step: the outputs y[s .. s+4H-1] (H = 1 or 2 halves of four) straight
// from the samples src[t .. t+N+4H-1] and the N outputs before the step,
// lane l of every row multiplying its sample or output. The previous outputs
// are `first` (broadcast already) for the block's first step; else they are
// broadcast from ylo = y[t-8 .. t-5] and yhi = y[t-4 .. t-1] once the input
// products are formed (so that the broadcasts are not live for long). The
// input products go round robin into K partial sums per half and the
// products with the previous outputs come last, so that the chain from one
// step to the next is one broadcast, ceil(N/K) multiply-adds and the
// additions of the K sums. Returns the new outputs in ylo and (H = 2) yhi.
template <int N, int H>
inline void Step(const double* src, const __m256d* r, const __m256d* first, __m256d& ylo, __m256d& yhi) {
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
  __m256d broadcast[N];
  const __m256d* p = first;
  if (!first) {
    Previous<N>(ylo, yhi, broadcast);
    p = broadcast;
  }
  // y[t-1-k] joins sum k % K; its row is state row 2N+7-k.
#pragma GCC unroll 16
  for (int k = N - 1; k >= 0; --k) {
    lo[k % K] = MulAdd(state[2 * (N - 1 - k)], p[k], lo[k % K]);
    if (H == 2) hi[k % K] = MulAdd(state[2 * (N - 1 - k) + 1], p[k], hi[k % K]);
  }
  if constexpr (K == 4) {
    ylo = Add(Add(lo[0], lo[1]), Add(lo[2], lo[3]));
    if (H == 2) yhi = Add(Add(hi[0], hi[1]), Add(hi[2], hi[3]));
  } else {
    ylo = Add(lo[0], lo[1]);
    if (H == 2) yhi = Add(hi[0], hi[1]);
  }
}

// The outputs out[0 .. m-1] of order N: steps of eight from all eight lanes
// of the table, then one step of four from lanes 0..3 when four or more are
// left, then the last m mod 4 by the difference equation from `taps`.
// prev[0 .. N-1] are the N outputs before out[0], the oldest first (the
// values of out[-N .. -1]); last[0 .. N-1] receives the N newest outputs,
// the newest first (out[m-1], out[m-2], ...), for the delay-line rebuild.
// Reads src[0 .. m+N-1]; src and out do not overlap; m >= 1.
template <int N>
__attribute__((always_inline)) inline void Run(const double* src, double* out, int m, const double* table,
                                               const double* taps, const double* prev, double* last) {
  // Every row that a step reads, loaded once (those that do not fit in
  // registers are spilled aligned, so that no load of a step crosses a cache
  // line whatever the table's alignment).
  constexpr int L = kSmallOrderLanes;
  __m256d r[2 * (2 * N + 8)];
#pragma GCC unroll 16
  for (int j = 0; j < 2 * N + 8; ++j) {
    r[2 * j] = _mm256_loadu_pd(table + L * j);
    r[2 * j + 1] = _mm256_loadu_pd(table + L * j + 4);
  }
  // The previous outputs of a step are broadcast from the last eight outputs
  // lo = y[t-8 .. t-5] and hi = y[t-4 .. t-1]. The smallest orders (2, and 3
  // on the AVX2 path) broadcast them at the end of the step that made them
  // and carry the broadcasts to the next step; the others broadcast them
  // inside the next step, once its input products are formed, so that the
  // broadcasts do not hold registers that the rows need (carried, they cost
  // the AVX path's order 3 a quarter of its speed in long calls). Before the
  // first step they come from prev.
  constexpr bool kCarry = N <= (NUV_PATH_ID == 4 ? 3 : 2);
  __m256d p[N];
  __m256d lo = _mm256_setzero_pd(), hi = lo;
  if constexpr (kCarry) {
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) p[k] = _mm256_set1_pd(prev[N - 1 - k]);
  } else {
    hi = _mm256_set_pd(prev[N - 1], prev[N - 2], N > 2 ? prev[N - 3] : 0.0, N > 3 ? prev[N - 4] : 0.0);
    if constexpr (N > 4)
      lo = _mm256_set_pd(prev[N - 5], N > 5 ? prev[N - 6] : 0.0, N > 6 ? prev[N - 7] : 0.0, N > 7 ? prev[N - 8] : 0.0);
  }
  int t = 0;
  for (; t + 8 <= m; t += 8) {
    Step<N, 2>(src + t, r, kCarry ? p : nullptr, lo, hi);
    _mm256_storeu_pd(out + t, lo);
    _mm256_storeu_pd(out + t + 4, hi);
    if constexpr (kCarry) Previous<N>(lo, hi, p);
  }
  if (t + 4 <= m) {
    __m256d four = lo;  // in: y[t-8 .. t-5]; out: the four new outputs
    Step<N, 1>(src + t, r, kCarry ? p : nullptr, four, hi);
    _mm256_storeu_pd(out + t, four);
    lo = hi;
    hi = four;
    t += 4;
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
    for (int q = 1; q <= N; ++q) w[q - 1] = prev[N - q];
  } else {  // orders above 4 when t is 4: lo still holds prev's newest four
    w[0] = Lane<3>(hi);
    w[1] = Lane<2>(hi);
    if constexpr (N > 2) w[2] = Lane<1>(hi);
    if constexpr (N > 3) w[3] = Lane<0>(hi);
    if constexpr (N > 4) w[4] = Lane<3>(lo);
    if constexpr (N > 5) w[5] = Lane<2>(lo);
    if constexpr (N > 6) w[6] = Lane<1>(lo);
    if constexpr (N > 7) w[7] = Lane<0>(lo);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 3; ++i) {
    if (t + i == m) break;
    const double* x = src + t + i;
    double v = b[N] * x[0];
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) v = MulAdd(b[k], x[N - k], v);
#pragma GCC unroll 16
    for (int q = 1; q <= N; ++q) v = MulSub(a[q], w[q - 1], v);
    out[t + i] = v;
#pragma GCC unroll 16
    for (int q = N - 1; q > 0; --q) w[q] = w[q - 1];
    w[0] = v;
  }
}

}  // namespace small_order

NUV_PATH_END

#endif

#endif
