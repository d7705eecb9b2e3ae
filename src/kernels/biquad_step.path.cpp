// The biquad per-sample kernel: one sample through every section of the
// cascade. Each section's new (d0, d1) is formed in one two-lane vector.
#include <immintrin.h>

#include "frame/path.h"
#include "frame/paths.h"
#include "kernels/biquad_kernels.h"
#include "kernels/scalar.h"
#include "state/record.h"

NUV_PATH_BEGIN

// The fused forms below are chosen by the instruction set; only the fused
// path is compiled with FMA.
static_assert(kFused == NUV_KERNELS_HAVE_FMA, "only the fused path has FMA");

void BiQuadStep(double x, double* y, NuvsIIRState_64f* state) {
  double* dly = StateRegion(state, state->delayLine);
  const int sections = state->delayLen / 2;
  __m128d xv = _mm_set1_pd(x);
  if constexpr (kThisPath <= PathSse42) {
    // From the per-sample table (b0, b0, b1, b2, -a1, -a2 per section); the
    // table and the delay line are 16-byte aligned and each section's
    // slices start on a 16-byte boundary.
    const double* st = StateRegion(state, state->stepTable);
    for (int i = 0; i < sections; ++i, st += 6, dly += 2) {
      const __m128d d = _mm_load_pd(dly);
      const __m128d yv = _mm_add_pd(_mm_mul_pd(_mm_load_pd(st), xv), _mm_unpacklo_pd(d, d));
      const __m128d fwd = _mm_mul_pd(_mm_load_pd(st + 2), xv);
      // The old d1 joins the first lane only: (-a1*y) + d1, -a2*y.
      const __m128d back = _mm_add_sd(_mm_mul_pd(_mm_load_pd(st + 4), yv), _mm_unpackhi_pd(d, d));
      _mm_store_pd(dly, _mm_add_pd(fwd, back));
      xv = yv;
    }
  } else {
    // From the normalised taps (b0, b1, b2, a1, a2 per section), any alignment.
    const double* t = StateRegion(state, state->taps);
    for (int i = 0; i < sections; ++i, t += 5, dly += 2) {
      const __m128d d = _mm_loadu_pd(dly);
      const __m128d b12 = _mm_loadu_pd(t + 1);
      const __m128d a12 = _mm_loadu_pd(t + 3);
      __m128d yv, nd;
#if defined(__FMA__)
      {
        // y = fma(b0, x, d0); d0 = fma(-a1, y, fma(b1, x, d1)); d1 = fma(-a2, y, b2*x).
        // Adding -0.0 in the second lane keeps b2*x exactly as rounded.
        yv = _mm_fmadd_pd(_mm_set1_pd(t[0]), xv, _mm_unpacklo_pd(d, d));
        const __m128d fwd = _mm_fmadd_pd(b12, xv, _mm_unpackhi_pd(d, _mm_set1_pd(-0.0)));
        const __m128d na12 = _mm_xor_pd(a12, _mm_set1_pd(-0.0));
        nd = _mm_fmadd_pd(na12, yv, fwd);
      }
#else
      {
        // y = (b0*x) + d0; d0 = ((b1*x) + d1) - (a1*y); d1 = (b2*x) - (a2*y).
        yv = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(t[0]), xv), _mm_unpacklo_pd(d, d));
        const __m128d fwd = _mm_add_sd(_mm_mul_pd(b12, xv), _mm_unpackhi_pd(d, d));
        nd = _mm_sub_pd(fwd, _mm_mul_pd(a12, yv));
      }
#endif
      _mm_storeu_pd(dly, nd);
      xv = yv;
    }
  }
  StoreSample(y, _mm_cvtsd_f64(xv));
}

NUV_PATH_END
