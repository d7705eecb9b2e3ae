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

// One order, fully unrolled. Lanes 0..3 of input rows 0..N+3 and of the N
// state rows are loaded once. A group sums the input products first and the
// state products from the oldest output to the newest, so that the outputs
// of the previous group enter last on the dependency chain.
template <int N>
void Direct(const double* src, double* out, int m, const double* table, const double* taps) {
  __m256d in[N + 4], st[N];
#pragma GCC unroll 16
  for (int j = 0; j < N + 4; ++j) in[j] = _mm256_loadu_pd(table + kSmallOrderLanes * j);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) st[i] = _mm256_loadu_pd(table + kSmallOrderLanes * (N + 8 + i));

  int t = 0;
  for (; t + 4 <= m; t += 4) {
    __m256d acc = _mm256_mul_pd(in[0], _mm256_broadcast_sd(src + t));
#pragma GCC unroll 16
    for (int j = 1; j < N + 4; ++j) acc = MulAdd(in[j], _mm256_broadcast_sd(src + t + j), acc);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) acc = MulAdd(st[i], _mm256_broadcast_sd(out + t - N + i), acc);
    _mm256_storeu_pd(out + t, acc);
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
