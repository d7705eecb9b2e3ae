// SPDX-License-Identifier: BSD-3-Clause
// The two kernels of the two-pass block method for the arbitrary-order form,
// one code for every path, multiply and add separate on every path:
//   the numerator pass x'[N+i] = sum_k B_k x[N+i-k] into the work buffer,
//   the recursive pass, a group of four outputs at a time from the look-ahead table.
// Both work in two-lane vectors; for orders beyond the unrolled small ones
// the AVX paths carry a group of four outputs in one four-lane vector
// instead of two two-lane halves, with the same operations lane for lane.
// The numerator of those orders has a body for each vector width
// (NumeratorGeneral, NumeratorGeneralFourLane): from a body shared with the
// four-lane one, GCC and Clang schedule, inline and spill the SSE paths'
// three source variants otherwise, at up to a tenth more instructions for
// some of them. The four-lane body takes two groups at a time: with sixteen
// vector registers the samples the second group reads serve the first group
// in the next round; with the 32-bit build's eight the two groups share the
// broadcasts of the taps and read their samples as memory operands.
// The recursion of those orders is RecursiveGeneral, one group after the
// other, on the SSE paths. The AVX paths take the same sums two groups at a
// time: one load of a row serves both groups, and the newest four outputs
// come to the next group by lane broadcasts from registers instead of
// through memory. With sixteen registers (RecursivePairs) the previous
// outputs that the second group reads also serve the first group in the next
// step; with eight (RecursivePairsNarrow) every product broadcasts its own.
// These loops are short of loads rather than of arithmetic, and the chain
// from one group to the next is what is left of their cost at the lower
// orders.
#include <immintrin.h>

#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/simd_ops.h"

NUV_PATH_BEGIN

namespace {

using simd::Add;
using simd::Mul;

// ---- numerator pass -------------------------------------------------------
//
// Pair(k) = (x[k], x[k+1]). The passes only ask for pairs at even k through
// Even() and at odd k through Odd(), and the three source variants load them
// differently; no variant reads outside x[0 .. m+N-1].

// Source on a 16-byte boundary: even pairs are aligned loads; an odd pair is
// the upper half of the aligned pair before it and the next sample.
struct AlignedSource {
  const double* x;
  __m128d Even(int k) const { return _mm_load_pd(x + k); }
  __m128d Odd(int k) const { return _mm_shuffle_pd(_mm_load_pd(x + k - 1), _mm_load_sd(x + k + 1), 1); }
};

// Source 8 bytes past a 16-byte boundary: odd pairs are aligned loads; the
// first sample is read alone, every later even pair is assembled from the
// aligned pair before it.
struct OffsetSource {
  const double* x;
  __m128d Even(int k) const {
    if (k == 0) return _mm_loadh_pd(_mm_load_sd(x), x + 1);
    return _mm_shuffle_pd(_mm_load_pd(x + k - 1), _mm_load_sd(x + k + 1), 1);
  }
  __m128d Odd(int k) const { return _mm_load_pd(x + k); }
};

// Any other address: unaligned loads.
struct UnalignedSource {
  const double* x;
  __m128d Even(int k) const { return _mm_loadu_pd(x + k); }
  __m128d Odd(int k) const { return _mm_loadu_pd(x + k); }
};

inline __m128d Tap(const double* table, int k) { return _mm_load_pd(table + 2 * k); }  // (B_k, B_k)

// Orders 1, 2 and 3: one output pair (i even) formed directly.
template <int N, class Src>
inline __m128d SmallPair(const Src& s, const double* table, int i) {
  if (N == 1) return _mm_add_pd(_mm_mul_pd(Tap(table, 1), s.Even(i)), _mm_mul_pd(Tap(table, 0), s.Odd(i + 1)));
  if (N == 2)
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(Tap(table, 2), s.Even(i)), _mm_mul_pd(Tap(table, 1), s.Odd(i + 1))),
                      _mm_mul_pd(Tap(table, 0), s.Even(i + 2)));
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(Tap(table, 3), s.Even(i)), _mm_mul_pd(Tap(table, 2), s.Odd(i + 1))),
                    _mm_add_pd(_mm_mul_pd(Tap(table, 1), s.Even(i + 2)), _mm_mul_pd(Tap(table, 0), s.Odd(i + 3))));
}

template <int N>
inline double SmallOne(const double* x, const double* table, int i) {
  const double* b = table;  // b[2k] = B_k
  if (N == 1) return (b[2] * LoadSample(x + i)) + (b[0] * LoadSample(x + i + 1));
  if (N == 2) return ((b[4] * LoadSample(x + i)) + (b[2] * LoadSample(x + i + 1))) + (b[0] * LoadSample(x + i + 2));
  return ((b[6] * LoadSample(x + i)) + (b[4] * LoadSample(x + i + 1))) +
         ((b[2] * LoadSample(x + i + 2)) + (b[0] * LoadSample(x + i + 3)));
}

// Eight outputs at a time for order 1, and for order 2 with an aligned
// source; four otherwise; then four, two and one.
template <int N, class Src>
void NumeratorSmall(const Src& s, const double* x, double* out, int m, const double* table, bool eight) {
  int i = 0;
  if (eight) {
    for (; i + 8 <= m; i += 8) {
      _mm_store_pd(out + i, SmallPair<N>(s, table, i));
      _mm_store_pd(out + i + 2, SmallPair<N>(s, table, i + 2));
      _mm_store_pd(out + i + 4, SmallPair<N>(s, table, i + 4));
      _mm_store_pd(out + i + 6, SmallPair<N>(s, table, i + 6));
    }
  }
  for (; i + 4 <= m; i += 4) {
    _mm_store_pd(out + i, SmallPair<N>(s, table, i));
    _mm_store_pd(out + i + 2, SmallPair<N>(s, table, i + 2));
  }
  if (i + 2 <= m) {
    _mm_store_pd(out + i, SmallPair<N>(s, table, i));
    i += 2;
  }
  if (i < m) out[i] = SmallOne<N>(x, table, i);
}

// Outputs i .. m-1 one at a time, for orders 4 and more, from the oldest
// sample.
inline void NumeratorRemainder(const double* x, double* out, int i, int m, const double* table, int n) {
  for (; i < m; ++i) {
    double v = 0.0;
    for (int k = n; k >= 0; --k) v = v + table[2 * k] * LoadSample(x + i + n - k);
    out[i] = v;
  }
}

// Order 4 and more: groups of four outputs in two accumulators; the taps in
// groups of four from B_N down, each group's products summed pairwise and
// added; the one to three taps left over likewise; the last m mod 4 outputs
// one at a time from the oldest sample.
template <class Src>
void NumeratorGeneral(const Src& s, const double* x, double* out, int m, const double* table, int n) {
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
    int q = 0;  // taps B_{N-q} .. consumed so far; i + q is even at every group start
    for (; q + 4 <= n + 1; q += 4) {
      const __m128d b0 = Tap(table, n - q), b1 = Tap(table, n - q - 1), b2 = Tap(table, n - q - 2),
                    b3 = Tap(table, n - q - 3);
      const int k = i + q;
      lo = _mm_add_pd(lo, _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, s.Even(k)), _mm_mul_pd(b1, s.Odd(k + 1))),
                                     _mm_add_pd(_mm_mul_pd(b2, s.Even(k + 2)), _mm_mul_pd(b3, s.Odd(k + 3)))));
      hi = _mm_add_pd(hi, _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, s.Even(k + 2)), _mm_mul_pd(b1, s.Odd(k + 3))),
                                     _mm_add_pd(_mm_mul_pd(b2, s.Even(k + 4)), _mm_mul_pd(b3, s.Odd(k + 5)))));
    }
    const int left = n + 1 - q;
    const int k = i + q;
    if (left == 1) {
      const __m128d b0 = Tap(table, 0);
      lo = _mm_add_pd(lo, _mm_mul_pd(b0, s.Even(k)));
      hi = _mm_add_pd(hi, _mm_mul_pd(b0, s.Even(k + 2)));
    } else if (left == 2) {
      const __m128d b0 = Tap(table, 1), b1 = Tap(table, 0);
      lo = _mm_add_pd(lo, _mm_add_pd(_mm_mul_pd(b0, s.Even(k)), _mm_mul_pd(b1, s.Odd(k + 1))));
      hi = _mm_add_pd(hi, _mm_add_pd(_mm_mul_pd(b0, s.Even(k + 2)), _mm_mul_pd(b1, s.Odd(k + 3))));
    } else if (left == 3) {
      const __m128d b0 = Tap(table, 2), b1 = Tap(table, 1), b2 = Tap(table, 0);
      lo = _mm_add_pd(lo, _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, s.Even(k)), _mm_mul_pd(b1, s.Odd(k + 1))),
                                     _mm_mul_pd(b2, s.Even(k + 2))));
      hi = _mm_add_pd(hi, _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, s.Even(k + 2)), _mm_mul_pd(b1, s.Odd(k + 3))),
                                     _mm_mul_pd(b2, s.Even(k + 4))));
    }
    _mm_store_pd(out + i, lo);
    _mm_store_pd(out + i + 2, hi);
  }
  NumeratorRemainder(x, out, i, m, table, n);
}

#if NUV_PATH_AVX_FAMILY
// The same sums on the AVX paths, the two two-lane accumulators of a group
// as one four-lane accumulator: lanes 0, 1 are the pair Even(k), lanes 2, 3
// the pair Even(k + 2), so every lane sees exactly the operations above.
inline __m256d Load4(const double* x, int k) { return _mm256_loadu_pd(x + k); }  // (x[k] .. x[k+3])
inline __m256d Tap4(const double* table, int k) { return _mm256_broadcast_sd(table + 2 * k); }

// One group's sum over the taps from B_{N-q} on, four at a time, with its
// samples at x[k ..]: acc += ((p0 + p1) + (p2 + p3)), then the one to three
// taps left; p_s = B_{N-q-s} * (x[k+s] .. x[k+s+3]).
inline __m256d Quad(__m256d acc, const double* table, int n, int q, __m256d x0, __m256d x1, __m256d x2, __m256d x3) {
  return Add(acc, Add(Add(Mul(Tap4(table, n - q), x0), Mul(Tap4(table, n - q - 1), x1)),
                      Add(Mul(Tap4(table, n - q - 2), x2), Mul(Tap4(table, n - q - 3), x3))));
}
inline __m256d Left(__m256d acc, const double* table, int left, __m256d x0, __m256d x1, __m256d x2) {
  if (left == 1) return Add(acc, Mul(Tap4(table, 0), x0));
  if (left == 2) return Add(acc, Add(Mul(Tap4(table, 1), x0), Mul(Tap4(table, 0), x1)));
  if (left == 3) return Add(acc, Add(Add(Mul(Tap4(table, 2), x0), Mul(Tap4(table, 1), x1)), Mul(Tap4(table, 0), x2)));
  return acc;
}

// Two groups at a time, outputs i .. i+3 and i+4 .. i+7: the samples that
// the second group reads for taps q .. q+3 are those that the first reads
// for taps q+4 .. q+7, so they stay in registers for the next step and each
// step loads four tap broadcasts and four sample vectors for eight products.
void NumeratorGeneralFourLane(const double* x, double* out, int m, const double* table, int n) {
  const int left = (n + 1) % 4;
  const int quads = n + 1 - left;  // taps in full groups of four
  int i = 0;
  // With eight vector registers the samples cannot stay for the next step:
  // the two groups take theirs as memory operands of the products and share
  // the broadcasts of the taps, two taps at a time, so that the two groups'
  // accumulators, their first pair sums and two taps fill the eight.
  if constexpr (!kSixteenVectorRegisters) {
    for (; i + 8 <= m; i += 8) {
      __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
      for (int q = 0; q < quads; q += 4) {
        const int k = i + q;
        const __m256d b0 = Tap4(table, n - q), b1 = Tap4(table, n - q - 1);
        const __m256d a01 = Add(Mul(b0, Load4(x, k)), Mul(b1, Load4(x, k + 1)));
        const __m256d c01 = Add(Mul(b0, Load4(x, k + 4)), Mul(b1, Load4(x, k + 5)));
        const __m256d b2 = Tap4(table, n - q - 2), b3 = Tap4(table, n - q - 3);
        acc0 = Add(acc0, Add(a01, Add(Mul(b2, Load4(x, k + 2)), Mul(b3, Load4(x, k + 3)))));
        acc1 = Add(acc1, Add(c01, Add(Mul(b2, Load4(x, k + 6)), Mul(b3, Load4(x, k + 7)))));
      }
      if (left) {
        const int k = i + quads;
        acc0 =
            Left(acc0, table, left, Load4(x, k), left > 1 ? Load4(x, k + 1) : acc0, left > 2 ? Load4(x, k + 2) : acc0);
        acc1 = Left(acc1, table, left, Load4(x, k + 4), left > 1 ? Load4(x, k + 5) : acc1,
                    left > 2 ? Load4(x, k + 6) : acc1);
      }
      _mm256_storeu_pd(out + i, acc0);
      _mm256_storeu_pd(out + i + 4, acc1);
    }
  }
  for (; kSixteenVectorRegisters && i + 8 <= m; i += 8) {
    __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
    __m256d x0 = Load4(x, i), x1 = Load4(x, i + 1), x2 = Load4(x, i + 2), x3 = Load4(x, i + 3);
    for (int q = 0; q < quads; q += 4) {
      const int k = i + 4 + q;
      const __m256d y0 = Load4(x, k), y1 = Load4(x, k + 1), y2 = Load4(x, k + 2), y3 = Load4(x, k + 3);
      acc0 = Quad(acc0, table, n, q, x0, x1, x2, x3);
      acc1 = Quad(acc1, table, n, q, y0, y1, y2, y3);
      x0 = y0;
      x1 = y1;
      x2 = y2;
      x3 = y3;
    }
    if (left) {
      const int k = i + 4 + quads;
      acc0 = Left(acc0, table, left, x0, x1, x2);
      acc1 = Left(acc1, table, left, Load4(x, k), left > 1 ? Load4(x, k + 1) : x1, left > 2 ? Load4(x, k + 2) : x2);
    }
    _mm256_storeu_pd(out + i, acc0);  // out is only 16-byte aligned
    _mm256_storeu_pd(out + i + 4, acc1);
  }
  for (; i + 4 <= m; i += 4) {
    __m256d acc = _mm256_setzero_pd();
    for (int q = 0; q < quads; q += 4) {
      const int k = i + q;
      acc = Quad(acc, table, n, q, Load4(x, k), Load4(x, k + 1), Load4(x, k + 2), Load4(x, k + 3));
    }
    if (left) {
      const int k = i + quads;
      acc = Left(acc, table, left, Load4(x, k), left > 1 ? Load4(x, k + 1) : acc, left > 2 ? Load4(x, k + 2) : acc);
    }
    _mm256_storeu_pd(out + i, acc);
  }
  NumeratorRemainder(x, out, i, m, table, n);
}
#endif

template <class Src>
void Numerator(const Src& s, const double* x, double* out, int m, const double* table, int n, bool aligned) {
  switch (n) {
    case 1: NumeratorSmall<1>(s, x, out, m, table, true); break;
    case 2: NumeratorSmall<2>(s, x, out, m, table, aligned); break;
    case 3: NumeratorSmall<3>(s, x, out, m, table, false); break;
    default:
#if NUV_PATH_AVX_FAMILY
      NumeratorGeneralFourLane(x, out, m, table, n);
#else
      NumeratorGeneral(s, x, out, m, table, n);
#endif
      break;
  }
}

// ---- recursive pass -------------------------------------------------------

inline __m128d Splat(double v) { return _mm_set1_pd(v); }
inline __m128d Lo(__m128d v) { return _mm_unpacklo_pd(v, v); }
inline __m128d Hi(__m128d v) { return _mm_unpackhi_pd(v, v); }

// The input part of one group, the same for every order:
//   P0 = x0, P1 = x1 + h1 x0, P2 = (h1 x1 + h2 x0) + x2,
//   P3 = (h2 x1 + h3 x0) + (h1 x2 + x3),
// x1 and x3 entering through the lane mask instead of a unit product.
struct InputPart {
  __m128d t0lo, t0hi, h12, t2hi, mask;
  InputPart(const double* table, int n) {
    const double* trail = table + 4 * n;
    t0lo = _mm_load_pd(trail);                                   // (1, h1)
    t0hi = _mm_load_pd(trail + 2);                               // (h2, h3)
    t2hi = _mm_load_pd(trail + 10);                              // (1, h1)
    h12 = n <= 4 ? _mm_load_pd(table) : _mm_load_pd(trail + 6);  // (h1, h2): R[0][0..1] or trailing row 1
    // The high word all ones keeps x1 (x3). The low word keeps only the sign
    // of x0 (x2): a zero of that sign, which leaves x0*1 exactly as it is,
    // -0 included, where a +0 would turn a -0 into +0.
    mask = _mm_castsi128_pd(_mm_set_epi64x(-1, static_cast<long long>(0x8000000000000000ull)));
  }
  void Compute(const double* xp, __m128d& lo, __m128d& hi) const {
    const __m128d x01 = _mm_load_pd(xp), x23 = _mm_load_pd(xp + 2);
    const __m128d x0 = Lo(x01), x1 = Hi(x01), x2 = Lo(x23);
    lo = Add(Mul(x0, t0lo), _mm_and_pd(x01, mask));
    hi = Add(Add(Mul(x1, h12), Mul(x0, t0hi)), Add(Mul(x2, t2hi), _mm_and_pd(x23, mask)));
  }
};

// Orders 1 to 4: the previous outputs stay in registers from group to group.
template <int N>
void RecursiveSmall(const double* xp, double* y, int m, const double* table) {
  const InputPart in(table, N);
  __m128d rlo[4], rhi[4], prev[4];  // prev[j] = y[t-1-j] in both lanes
  for (int j = 0; j < N; ++j) {
    rlo[j] = _mm_load_pd(table + 4 * j);
    rhi[j] = _mm_load_pd(table + 4 * j + 2);
    prev[j] = Splat(LoadSample(y + N - 1 - j));
  }
  int g = 0;
  for (; g + 4 <= m; g += 4) {
    __m128d plo, phi, slo, shi;
    in.Compute(xp + g, plo, phi);
    if (N == 1) {
      slo = Mul(rlo[0], prev[0]);
      shi = Mul(rhi[0], prev[0]);
    } else if (N == 2) {
      slo = Add(Mul(rlo[0], prev[0]), Mul(rlo[1], prev[1]));
      shi = Add(Mul(rhi[0], prev[0]), Mul(rhi[1], prev[1]));
    } else if (N == 3) {
      slo = Add(Mul(rlo[1], prev[1]), Add(Mul(rlo[2], prev[2]), Mul(rlo[0], prev[0])));
      shi = Add(Mul(rhi[1], prev[1]), Add(Mul(rhi[2], prev[2]), Mul(rhi[0], prev[0])));
    } else {
      slo = Add(Add(Mul(rlo[3], prev[3]), Mul(rlo[2], prev[2])), Add(Mul(rlo[1], prev[1]), Mul(rlo[0], prev[0])));
      shi = Add(Add(Mul(rhi[3], prev[3]), Mul(rhi[2], prev[2])), Add(Mul(rhi[1], prev[1]), Mul(rhi[0], prev[0])));
    }
    const __m128d ylo = Add(slo, plo), yhi = Add(shi, phi);
    _mm_storeu_pd(y + N + g, ylo);
    _mm_storeu_pd(y + N + g + 2, yhi);
    prev[0] = Hi(yhi);
    if (N > 1) prev[1] = Lo(yhi);
    if (N > 2) prev[2] = Hi(ylo);
    if (N > 3) prev[3] = Lo(ylo);
  }
  const double* f = table;  // f[4j] = R[j][0] = f_j
  for (; g < m; ++g) {
    double* p = y + N + g;
    double q[N + 1];  // q[j] = y[t-j]
    for (int j = 1; j <= N; ++j) q[j] = LoadSample(p - j);
    if (N == 1)
      q[0] = (f[0] * q[1]) + xp[g];
    else if (N == 2)
      q[0] = ((f[0] * q[1]) + xp[g]) + (f[4] * q[2]);
    else if (N == 3)
      q[0] = ((f[0] * q[1]) + (f[4] * q[2])) + (xp[g] + (f[8] * q[3]));
    else
      q[0] = ((f[0] * q[1]) + (f[4] * q[2])) + (((f[8] * q[3]) + (f[12] * q[4])) + xp[g]);
    StoreSample(p, q[0]);
  }
}

// Outputs g .. m-1 one at a time, for orders 5 and more: a sum from 0 adds
// f_{N-1}*y[t-N] first and f_0*y[t-1] last, then x'[t].
inline void RecursiveRemainder(const double* xp, double* y, int g, int m, const double* table, int n) {
  for (; g < m; ++g) {
    const int t = n + g;
    double v = 0.0;
    for (int r = n - 1; r >= 0; --r) v = v + table[4 * r] * LoadSample(y + t - 1 - r);
    StoreSample(y + t, v + xp[g]);
  }
}

// ---- groups of four outputs, for orders 5 and more ------------------------
//
// A group type G holds the four outputs of a group as G::Group and gives
// Zero(); Row(table, r), row r of the look-ahead table, the coefficient of
// each output in its lane; Splat(v); Join(lo, hi), the two two-lane halves
// of the input part as one group; StoreOut(p, g) at any address. Add and Mul
// act on every lane alike, so the recursion below is written once.

#if !NUV_PATH_AVX_FAMILY
// A group as two two-lane vectors: lo holds outputs 0 and 1, hi 2 and 3.
struct LoHi {
  __m128d lo, hi;
};
inline LoHi Add(LoHi a, LoHi b) { return {Add(a.lo, b.lo), Add(a.hi, b.hi)}; }
inline LoHi Mul(LoHi a, LoHi b) { return {Mul(a.lo, b.lo), Mul(a.hi, b.hi)}; }

struct TwoLaneGroups {
  using Group = LoHi;
  static Group Zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
  static Group Row(const double* table, int r) { return {_mm_load_pd(table + 4 * r), _mm_load_pd(table + 4 * r + 2)}; }
  static Group Splat(double v) {
    const __m128d b = _mm_set1_pd(v);
    return {b, b};
  }
  static Group Join(__m128d lo, __m128d hi) { return {lo, hi}; }
  static void StoreOut(double* p, Group g) {
    _mm_storeu_pd(p, g.lo);
    _mm_storeu_pd(p + 2, g.hi);
  }
};
#else
// A group as one four-lane vector: lanes 0, 1 hold what the SSE paths' lo
// holds (outputs 0 and 1), lanes 2, 3 what their hi holds.
struct FourLaneGroups {
  using Group = __m256d;
  static Group Zero() { return _mm256_setzero_pd(); }
  static Group Row(const double* table, int r) { return _mm256_loadu_pd(table + 4 * r); }
  static Group Splat(double v) { return _mm256_set1_pd(v); }
  static Group Join(__m128d lo, __m128d hi) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1); }
  static void StoreOut(double* p, Group g) { _mm256_storeu_pd(p, g); }
};
#endif

// Order 5 and more: the state part from the oldest row to the newest, four
// rows at a time as S + (p1 + p2), then + (p3 + p4); the one to four rows
// left are added as the comment below each case says. Previous outputs are
// read back from y.
template <class G>
void RecursiveGeneral(const double* xp, double* y, int m, const double* table, int n) {
  const InputPart in(table, n);
  int g = 0;
  for (; g + 4 <= m; g += 4) {
    const int t = n + g;
    __m128d plo, phi;
    in.Compute(xp + g, plo, phi);
    const typename G::Group pin = G::Join(plo, phi);
    typename G::Group s = G::Zero();
    int j = n - 1;  // the oldest row not yet added
    auto p_of = [&](int r) { return Mul(G::Row(table, r), G::Splat(LoadSample(y + t - 1 - r))); };
    for (; j + 1 > 4; j -= 4) {
      s = Add(s, Add(p_of(j), p_of(j - 1)));
      s = Add(s, Add(p_of(j - 2), p_of(j - 3)));
    }
    switch (j + 1) {  // rows j (oldest, p1) .. 0 left
      case 1: s = Add(s, p_of(0)); break;
      case 2: s = Add(s, Add(p_of(1), p_of(0))); break;
      case 3: s = Add(s, Add(Add(p_of(0), p_of(1)), p_of(2))); break;                 // S + ((p3 + p2) + p1)
      default: s = Add(Add(s, Add(Add(p_of(1), p_of(2)), p_of(3))), p_of(0)); break;  // (S + ((p3 + p2) + p1)) + p4
    }
    G::StoreOut(y + t, Add(s, pin));
  }
  RecursiveRemainder(xp, y, g, m, table, n);
}

#if NUV_PATH_AVX_FAMILY
// ---- order 5 and more on the AVX paths: groups in pairs -------------------
//
// The same sums as RecursiveGeneral, lane for lane, scheduled two groups at
// a time, A (outputs t .. t+3) and B (t+4 .. t+7). Row r multiplies y[t-1-r]
// in A and y[t+3-r] in B, so while the rows of both are at least 4 (outputs
// before A), one load of a row serves both groups, and B's broadcasts for
// rows r .. r-3 are A's for rows r-4 .. r-7, kept in registers for the next
// step. Rows 0 to 3 multiply the four outputs of the group before; those are
// taken from that group's vector by lane broadcasts rather than read back
// from y, which keeps the round trip through memory off the chain from one
// group to the next.

// An output in every lane; outputs may lie at any address, so through the
// any-address load (Clang's _mm256_broadcast_sd dereferences a double
// pointer).
inline __m256d Splat4(const double* p) { return _mm256_set1_pd(LoadSample(p)); }

// Keeps a row loaded once in a register for both groups: a compiler would
// otherwise fold the load into each of the two products (one more load per
// product, and loads are what this loop is short of).
inline void InRegister(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
  __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
}

// Lane l of v in every lane.
inline __m256d LaneOf(__m256d v, int l) {
#if NUV_PATH_FUSED
  switch (l) {
    case 0: return _mm256_permute4x64_pd(v, 0x00);
    case 1: return _mm256_permute4x64_pd(v, 0x55);
    case 2: return _mm256_permute4x64_pd(v, 0xAA);
    default: return _mm256_permute4x64_pd(v, 0xFF);
  }
#else
  const __m256d half = l < 2 ? _mm256_permute2f128_pd(v, v, 0x00) : _mm256_permute2f128_pd(v, v, 0x11);
  return l % 2 ? _mm256_permute_pd(half, 0xF) : _mm256_permute_pd(half, 0x0);
#endif
}

// One group's products: row r times y[base-1-r], where y[base-4 .. base-1]
// is the vector before (rows 0 to 3; last[r] = y[base-1-r] in every lane).
// The rows are template arguments so that last[] stays in registers.
struct GroupProducts {
  const double* table;
  const double* y;  // y + base
  __m256d last[4];
  GroupProducts(const double* tbl, const double* yb, __m256d before) : table(tbl), y(yb) {
    last[0] = LaneOf(before, 3);
    last[1] = LaneOf(before, 2);
    last[2] = LaneOf(before, 1);
    last[3] = LaneOf(before, 0);
  }
  template <int R>
  __m256d P() const {
    if constexpr (R < 4)
      return Mul(_mm256_loadu_pd(table + 4 * R), last[R]);
    else
      return Mul(_mm256_loadu_pd(table + 4 * R), Splat4(y - 1 - R));
  }
};

// The same products with eight vector registers, where four lane
// broadcasts held at once would spill: each is made from the vector before
// where its product needs it.
struct GroupProductsNarrow {
  const double* table;
  const double* y;  // y + base
  __m256d before;
  GroupProductsNarrow(const double* tbl, const double* yb, __m256d b) : table(tbl), y(yb), before(b) {}
  template <int R>
  __m256d P() const {
    if constexpr (R < 4)
      return Mul(_mm256_loadu_pd(table + 4 * R), LaneOf(before, 3 - R));
    else
      return Mul(_mm256_loadu_pd(table + 4 * R), Splat4(y - 1 - R));
  }
};

// The state part from the step whose oldest row is J (3 to 6) on, as
// RecursiveGeneral adds it: while more than four rows remain,
// S + (p_J + p_{J-1}), then + (p_{J-2} + p_{J-3}); then the one to four
// rows left.
template <int J, class Products>
inline __m256d StateTail(__m256d s, const Products& p) {
  if constexpr (J >= 4) {
    s = Add(s, Add(p.template P<J>(), p.template P<J - 1>()));
    s = Add(s, Add(p.template P<J - 2>(), p.template P<J - 3>()));
    return StateTail<J - 4>(s, p);
  } else if constexpr (J == 0) {
    return Add(s, p.template P<0>());
  } else if constexpr (J == 1) {
    return Add(s, Add(p.template P<1>(), p.template P<0>()));
  } else if constexpr (J == 2) {
    return Add(s, Add(Add(p.template P<0>(), p.template P<1>()), p.template P<2>()));
  } else {
    return Add(Add(s, Add(Add(p.template P<1>(), p.template P<2>()), p.template P<3>())), p.template P<0>());
  }
}

template <class Products>
inline __m256d StateTail(__m256d s, int j, const Products& p) {
  switch (j) {
    case 3: return StateTail<3>(s, p);
    case 4: return StateTail<4>(s, p);
    case 5: return StateTail<5>(s, p);
    default: return StateTail<6>(s, p);
  }
}

inline __m256d InputGroup(const InputPart& in, const double* xp) {
  __m128d lo, hi;
  in.Compute(xp, lo, hi);
  return FourLaneGroups::Join(lo, hi);
}

// Keeps two rows in registers for both groups (see InRegister).
inline void InRegister(__m256d& a, __m256d& b) { __asm__("" : "+x"(a), "+x"(b)); }

// RecursivePairs' sums for eight vector registers: the rows from 4 on two at
// a time, each loaded once for both groups, every previous output broadcast
// from memory where its product needs it; the four newest outputs of the
// group before by lane broadcasts, one at a time. The step from row j to
// row j-3 is the pair (j, j-1) then (j-2, j-3) in both groups, the sums that
// RecursiveGeneral forms.
void RecursivePairsNarrow(const double* xp, double* y, int m, const double* table, int n) {
  const InputPart in(table, n);
  __m256d before = _mm256_loadu_pd(y + n - 4);
  int g = 0;
  for (; g + 8 <= m; g += 8) {
    const int t = n + g;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    int j = n - 1;
    for (; j - 3 >= 4; j -= 4) {
      // B's outputs for these rows are A's for the rows four steps on: the
      // compiler would carry them from step to step, and having no vector
      // register to spare it carries them as halves in general registers
      // and through the stack. Hiding that the addresses coincide keeps
      // every broadcast a load.
      const double* ya = y + t - 1 - j;
      const double* yb = ya + 4;
      __asm__("" : "+r"(yb));
      for (int h = 0; h < 4; h += 2) {
        const int r = j - h;
        __m256d r0 = _mm256_loadu_pd(table + 4 * r), r1 = _mm256_loadu_pd(table + 4 * (r - 1));
        InRegister(r0, r1);
        sa = Add(sa, Add(Mul(r0, Splat4(ya + h)), Mul(r1, Splat4(ya + h + 1))));
        sb = Add(sb, Add(Mul(r0, Splat4(yb + h)), Mul(r1, Splat4(yb + h + 1))));
      }
    }
    const __m256d outA = Add(StateTail(sa, j, GroupProductsNarrow(table, y + t, before)), InputGroup(in, xp + g));
    _mm256_storeu_pd(y + t, outA);
    before = Add(StateTail(sb, j, GroupProductsNarrow(table, y + t + 4, outA)), InputGroup(in, xp + g + 4));
    _mm256_storeu_pd(y + t + 4, before);
  }
  if (g + 4 <= m) {
    const int t = n + g;
    __m256d s = _mm256_setzero_pd();
    int j = n - 1;
    for (; j - 3 >= 4; j -= 4) {
      s = Add(s, Add(Mul(_mm256_loadu_pd(table + 4 * j), Splat4(y + t - 1 - j)),
                     Mul(_mm256_loadu_pd(table + 4 * (j - 1)), Splat4(y + t - j))));
      s = Add(s, Add(Mul(_mm256_loadu_pd(table + 4 * (j - 2)), Splat4(y + t + 1 - j)),
                     Mul(_mm256_loadu_pd(table + 4 * (j - 3)), Splat4(y + t + 2 - j))));
    }
    _mm256_storeu_pd(y + t, Add(StateTail(s, j, GroupProductsNarrow(table, y + t, before)), InputGroup(in, xp + g)));
    g += 4;
  }
  RecursiveRemainder(xp, y, g, m, table, n);
}

void RecursivePairs(const double* xp, double* y, int m, const double* table, int n) {
  const InputPart in(table, n);
  __m256d before = _mm256_loadu_pd(y + n - 4);  // the last four outputs so far
  int g = 0;
  for (; g + 8 <= m; g += 8) {
    const int t = n + g;
    __m256d sa = _mm256_setzero_pd(), sb = _mm256_setzero_pd();
    int j = n - 1;
    // Steps whose rows are all 4 or more: shared between A and B.
    __m256d ya0 = Splat4(y + t - 1 - j), ya1 = Splat4(y + t - j), ya2 = Splat4(y + t + 1 - j),
            ya3 = Splat4(y + t + 2 - j);
    for (; j - 3 >= 4; j -= 4) {
      __m256d r0 = _mm256_loadu_pd(table + 4 * j), r1 = _mm256_loadu_pd(table + 4 * (j - 1)),
              r2 = _mm256_loadu_pd(table + 4 * (j - 2)), r3 = _mm256_loadu_pd(table + 4 * (j - 3));
      InRegister(r0, r1, r2, r3);
      const __m256d yb0 = Splat4(y + t + 3 - j), yb1 = Splat4(y + t + 4 - j), yb2 = Splat4(y + t + 5 - j),
                    yb3 = Splat4(y + t + 6 - j);
      sa = Add(sa, Add(Mul(r0, ya0), Mul(r1, ya1)));
      sa = Add(sa, Add(Mul(r2, ya2), Mul(r3, ya3)));
      sb = Add(sb, Add(Mul(r0, yb0), Mul(r1, yb1)));
      sb = Add(sb, Add(Mul(r2, yb2), Mul(r3, yb3)));
      ya0 = yb0;
      ya1 = yb1;
      ya2 = yb2;
      ya3 = yb3;
    }
    const __m256d outA = Add(StateTail(sa, j, GroupProducts(table, y + t, before)), InputGroup(in, xp + g));
    _mm256_storeu_pd(y + t, outA);
    before = Add(StateTail(sb, j, GroupProducts(table, y + t + 4, outA)), InputGroup(in, xp + g + 4));
    _mm256_storeu_pd(y + t + 4, before);
  }
  if (g + 4 <= m) {
    const int t = n + g;
    __m256d s = _mm256_setzero_pd();
    int j = n - 1;
    for (; j - 3 >= 4; j -= 4) {
      s = Add(s, Add(Mul(_mm256_loadu_pd(table + 4 * j), Splat4(y + t - 1 - j)),
                     Mul(_mm256_loadu_pd(table + 4 * (j - 1)), Splat4(y + t - j))));
      s = Add(s, Add(Mul(_mm256_loadu_pd(table + 4 * (j - 2)), Splat4(y + t + 1 - j)),
                     Mul(_mm256_loadu_pd(table + 4 * (j - 3)), Splat4(y + t + 2 - j))));
    }
    _mm256_storeu_pd(y + t, Add(StateTail(s, j, GroupProducts(table, y + t, before)), InputGroup(in, xp + g)));
    g += 4;
  }
  RecursiveRemainder(xp, y, g, m, table, n);
}
#endif

}  // namespace

void ArbitraryNumeratorPass(const double* src, double* out, int m, const double* table, int order) {
  const unsigned misalign = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(src) & 15u);
  if (misalign == 0)
    Numerator(AlignedSource{src}, src, out, m, table, order, true);
  else if (misalign == 8)
    Numerator(OffsetSource{src}, src, out, m, table, order, false);
  else
    Numerator(UnalignedSource{src}, src, out, m, table, order, false);
}

void ArbitraryRecursivePass(const double* xp, double* y, int m, const double* table, int order) {
  switch (order) {
    case 1: RecursiveSmall<1>(xp, y, m, table); break;
    case 2: RecursiveSmall<2>(xp, y, m, table); break;
    case 3: RecursiveSmall<3>(xp, y, m, table); break;
    case 4: RecursiveSmall<4>(xp, y, m, table); break;
    default:
#if NUV_PATH_AVX_FAMILY
      if (kSixteenVectorRegisters)
        RecursivePairs(xp, y, m, table, order);
      else
        RecursivePairsNarrow(xp, y, m, table, order);
#else
      RecursiveGeneral<TwoLaneGroups>(xp, y, m, table, order);
#endif
      break;
  }
}

NUV_PATH_END
