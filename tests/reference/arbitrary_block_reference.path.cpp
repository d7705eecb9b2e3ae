// SPDX-License-Identifier: BSD-3-Clause
// Reference copy (see reference/arbitrary_reference.h) of the two passes of
// the block method, in two-lane vectors on every path.
//
// The two kernels of the two-pass block method for the arbitrary-order form,
// one code for every path (two-lane vectors, separate multiply and add):
//   the numerator pass x'[N+i] = sum_k B_k x[N+i-k] into the work buffer,
//   the recursive pass, four outputs per step from the look-ahead table.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "reference/arbitrary_reference.h"
#include "reference/reference_ops.h"

NUV_PATH_BEGIN

namespace ref {

namespace {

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

// One sample, through memcpy: the unaligned variant accepts a source that
// is not even 8-byte aligned.
inline double One(const double* x, int k) {
  double v;
  std::memcpy(&v, x + k, sizeof v);
  return v;
}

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
  if (N == 1) return (b[2] * One(x, i)) + (b[0] * One(x, i + 1));
  if (N == 2) return ((b[4] * One(x, i)) + (b[2] * One(x, i + 1))) + (b[0] * One(x, i + 2));
  return ((b[6] * One(x, i)) + (b[4] * One(x, i + 1))) + ((b[2] * One(x, i + 2)) + (b[0] * One(x, i + 3)));
}

// Eight outputs per step for order 1, and for order 2 with an aligned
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
  for (; i < m; ++i) {
    double v = 0.0;
    for (int k = n; k >= 0; --k) v = v + table[2 * k] * One(x, i + n - k);
    out[i] = v;
  }
}

template <class Src>
void Numerator(const Src& s, const double* x, double* out, int m, const double* table, int n, bool aligned) {
  switch (n) {
    case 1: NumeratorSmall<1>(s, x, out, m, table, true); break;
    case 2: NumeratorSmall<2>(s, x, out, m, table, aligned); break;
    case 3: NumeratorSmall<3>(s, x, out, m, table, false); break;
    default: NumeratorGeneral(s, x, out, m, table, n); break;
  }
}

// ---- recursive pass -------------------------------------------------------

inline __m128d Splat(double v) { return _mm_set1_pd(v); }
inline __m128d Lo(__m128d v) { return _mm_unpacklo_pd(v, v); }
inline __m128d Hi(__m128d v) { return _mm_unpackhi_pd(v, v); }
using reference_ops::Add;
using reference_ops::Mul;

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
    prev[j] = Splat(y[N - 1 - j]);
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
    double* p = y + N + g;  // p[-1-j] = y[t-1-j]
    if (N == 1)
      *p = (f[0] * p[-1]) + xp[g];
    else if (N == 2)
      *p = ((f[0] * p[-1]) + xp[g]) + (f[4] * p[-2]);
    else if (N == 3)
      *p = ((f[0] * p[-1]) + (f[4] * p[-2])) + (xp[g] + (f[8] * p[-3]));
    else
      *p = ((f[0] * p[-1]) + (f[4] * p[-2])) + (((f[8] * p[-3]) + (f[12] * p[-4])) + xp[g]);
  }
}

// Order 5 and more: the state part from the oldest row to the newest, four
// rows at a time as S + (p1 + p2), then + (p3 + p4); the one to four rows
// left are added as the comment below each case says. Previous outputs are
// read back from y.
void RecursiveGeneral(const double* xp, double* y, int m, const double* table, int n) {
  const InputPart in(table, n);
  int g = 0;
  for (; g + 4 <= m; g += 4) {
    const int t = n + g;
    __m128d plo, phi;
    in.Compute(xp + g, plo, phi);
    __m128d slo = _mm_setzero_pd(), shi = _mm_setzero_pd();
    int j = n - 1;  // the oldest row not yet added
    auto plo_of = [&](int r) { return Mul(_mm_load_pd(table + 4 * r), Splat(y[t - 1 - r])); };
    auto phi_of = [&](int r) { return Mul(_mm_load_pd(table + 4 * r + 2), Splat(y[t - 1 - r])); };
    for (; j + 1 > 4; j -= 4) {
      slo = Add(slo, Add(plo_of(j), plo_of(j - 1)));
      shi = Add(shi, Add(phi_of(j), phi_of(j - 1)));
      slo = Add(slo, Add(plo_of(j - 2), plo_of(j - 3)));
      shi = Add(shi, Add(phi_of(j - 2), phi_of(j - 3)));
    }
    switch (j + 1) {  // rows j (oldest, p1) .. 0 left
      case 1:
        slo = Add(slo, plo_of(0));
        shi = Add(shi, phi_of(0));
        break;
      case 2:
        slo = Add(slo, Add(plo_of(1), plo_of(0)));
        shi = Add(shi, Add(phi_of(1), phi_of(0)));
        break;
      case 3:  // S + ((p3 + p2) + p1)
        slo = Add(slo, Add(Add(plo_of(0), plo_of(1)), plo_of(2)));
        shi = Add(shi, Add(Add(phi_of(0), phi_of(1)), phi_of(2)));
        break;
      default:  // (S + ((p3 + p2) + p1)) + p4
        slo = Add(Add(slo, Add(Add(plo_of(1), plo_of(2)), plo_of(3))), plo_of(0));
        shi = Add(Add(shi, Add(Add(phi_of(1), phi_of(2)), phi_of(3))), phi_of(0));
        break;
    }
    _mm_storeu_pd(y + t, Add(slo, plo));
    _mm_storeu_pd(y + t + 2, Add(shi, phi));
  }
  for (; g < m; ++g) {
    const int t = n + g;
    double v = 0.0;
    for (int r = n - 1; r >= 0; --r) v = v + table[4 * r] * y[t - 1 - r];
    y[t] = v + xp[g];
  }
}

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
    default: RecursiveGeneral(xp, y, m, table, order); break;
  }
}

}  // namespace ref

NUV_PATH_END
