// The small-order direct kernel of the AVX paths (orders 2 to 8): four
// outputs per step straight from the source samples and the N outputs before
// them, with the rows of the small-order table held in registers.
#include <immintrin.h>

#include <cmath>

#include "frame/path.h"
#include "kernels/arbitrary_kernels.h"
#include "state/record.h"
#include "state/small_order_table.h"

#if NUV_PATH_ID == 3 || NUV_PATH_ID == 4

NUV_PATH_BEGIN

namespace {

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
// (v0, v1, v0, v1) and (v2, v3, v2, v3).
inline __m256d LowTwice(__m256d v) { return _mm256_permute2f128_pd(v, v, 0x00); }
inline __m256d HighTwice(__m256d v) { return _mm256_permute2f128_pd(v, v, 0x11); }
// Lane 0 or lane 1 of each 128-bit half, in both lanes of that half.
template <int L>
inline __m256d Dup(__m256d v) {
  return _mm256_permute_pd(v, L ? 0xF : 0x0);
}

// The outputs of one group, kept twice: lo = (y0, y1, y0, y1) and
// hi = (y2, y3, y2, y3), each lane computed by the same operations. Any of
// the four then reaches all four lanes with one shuffle inside the 128-bit
// halves, which is the only shuffle between one group and the next.
struct Twice {
  __m256d lo, hi;
};
// y[t-1-k] of a group whose last output is y[t-1], for k = 0 .. 3.
template <int K>
inline __m256d Output(const Twice& g) {
  return K == 0 ? Dup<1>(g.hi) : K == 1 ? Dup<0>(g.hi) : K == 2 ? Dup<1>(g.lo) : Dup<0>(g.lo);
}

// The state products with the previous group's outputs (y[t-1] .. y[t-k],
// k = min(N, 4)), added to s as a shallow tree; r[k] is the row of y[t-1-k]
// in the layout of s. From the previous group's outputs to this group's the
// chain is one shuffle, at most two multiply-adds and one addition.
template <int N>
inline __m256d Newest(__m256d s, const __m256d* r, const Twice& g) {
  if constexpr (N == 2) {
    return Add(MulAdd(r[0], Output<0>(g), s), Mul(r[1], Output<1>(g)));
  } else if constexpr (N == 3) {
    return Add(MulAdd(r[0], Output<0>(g), s), MulAdd(r[1], Output<1>(g), Mul(r[2], Output<2>(g))));
  } else {
    return Add(MulAdd(r[0], Output<0>(g), MulAdd(r[3], Output<3>(g), s)),
               MulAdd(r[1], Output<1>(g), Mul(r[2], Output<2>(g))));
  }
}

// One order, fully unrolled. Lanes 0..3 of input rows 0..N+3 and of the N
// state rows are loaded once; the outputs of the last two groups stay in
// registers. A group sums the input products in two partial sums and adds
// the products with the outputs older than the previous group; that sum is
// spread to the two halves' layout off the dependency chain, and only then
// come the products with the previous group's outputs.
template <int N>
void Direct(const double* src, double* out, int m, const double* table, const double* taps) {
  constexpr int kNew = N < 4 ? N : 4;
  constexpr int kSums = N >= 4 ? 4 : 2;
  __m256d in[N + 4], old[N > 4 ? N - 4 : 1], rlo[kNew], rhi[kNew];
#pragma GCC unroll 16
  for (int j = 0; j < N + 4; ++j) in[j] = _mm256_loadu_pd(table + kSmallOrderLanes * j);
  // State row N+8+i multiplies y[t-N+i], that is y[t-1-k] for k = N-1-i.
#pragma GCC unroll 16
  for (int k = 0; k < kNew; ++k) {
    const __m256d r = _mm256_loadu_pd(table + kSmallOrderLanes * (2 * N + 7 - k));
    rlo[k] = LowTwice(r);
    rhi[k] = HighTwice(r);
  }
#pragma GCC unroll 16
  for (int k = 4; k < N; ++k) old[k - 4] = _mm256_loadu_pd(table + kSmallOrderLanes * (2 * N + 7 - k));

  // The two groups before the first: y[t-8 .. t-5] and y[t-4 .. t-1]; the
  // lanes before output 0 of the block are never multiplied and hold 0.
  double prev[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 16
  for (int i = 1; i <= N; ++i) prev[8 - i] = out[-i];
  Twice older{_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(prev)),
              _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(prev + 2))};
  Twice newest{_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(prev + 4)),
               _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(prev + 6))};

  int t = 0;
  for (; t + 4 <= m; t += 4) {
    // The input products and those with the older outputs, round robin in
    // kSums partial sums (short chains keep more groups in flight).
    __m256d a[kSums];
#pragma GCC unroll 16
    for (int j = 0; j < kSums; ++j) a[j] = _mm256_mul_pd(in[j], _mm256_broadcast_sd(src + t + j));
#pragma GCC unroll 16
    for (int j = kSums; j < N + 4; ++j) a[j % kSums] = MulAdd(in[j], _mm256_broadcast_sd(src + t + j), a[j % kSums]);
    if constexpr (N > 7) a[(N + 7) % kSums] = MulAdd(old[3], Output<3>(older), a[(N + 7) % kSums]);
    if constexpr (N > 6) a[(N + 6) % kSums] = MulAdd(old[2], Output<2>(older), a[(N + 6) % kSums]);
    if constexpr (N > 5) a[(N + 5) % kSums] = MulAdd(old[1], Output<1>(older), a[(N + 5) % kSums]);
    if constexpr (N > 4) a[(N + 4) % kSums] = MulAdd(old[0], Output<0>(older), a[(N + 4) % kSums]);
    __m256d acc;
    if constexpr (kSums == 4)
      acc = Add(Add(a[0], a[1]), Add(a[2], a[3]));
    else
      acc = Add(a[0], a[1]);
    const Twice y{Newest<kNew>(LowTwice(acc), rlo, newest), Newest<kNew>(HighTwice(acc), rhi, newest)};
    _mm256_storeu_pd(out + t, _mm256_blend_pd(y.lo, y.hi, 0xC));
    older = newest;
    newest = y;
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

NUV_PATH_END

#endif
