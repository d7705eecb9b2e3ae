// SPDX-License-Identifier: BSD-3-Clause
// The biquad per-sample kernel: one sample through every section of the
// cascade. Each section's new (d0, d1) is formed in one two-lane vector.
#include <immintrin.h>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/biquad_kernels.h"
#include "kernels/biquad_step_lanes.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

// The SSE paths read the per-sample table (b0, b0, b1, b2, -a1, -a2 per
// section); the table and the delay line are 16-byte aligned and each
// section's slices start on a 16-byte boundary. The AVX paths read the
// normalised taps (b0, b1, b2, a1, a2 per section), any alignment.
constexpr bool kFromStepTable = !kAvxFamily;
constexpr int kCoefStride = kFromStepTable ? 6 : 5;

inline const double* Coefficients(NuvsIIRState_64f* state) {
  return StateRegion(state, kFromStepTable ? state->stepTable : state->taps);
}

// One section for one sample: xv holds the section's input in both lanes;
// returns its output in both lanes and advances the section's delay pair.
inline __m128d SectionStep(const double* c, double* dly, __m128d xv) {
  if constexpr (kFromStepTable) {
    const __m128d d = _mm_load_pd(dly);
    const __m128d yv = _mm_add_pd(_mm_mul_pd(_mm_load_pd(c), xv), _mm_unpacklo_pd(d, d));
    const __m128d fwd = _mm_mul_pd(_mm_load_pd(c + 2), xv);
    // The old d1 joins the first lane only: (-a1*y) + d1, -a2*y.
    const __m128d back = _mm_add_sd(_mm_mul_pd(_mm_load_pd(c + 4), yv), _mm_unpackhi_pd(d, d));
    _mm_store_pd(dly, _mm_add_pd(fwd, back));
    return yv;
  } else {
    const __m128d d = _mm_loadu_pd(dly);
    const __m128d b12 = _mm_loadu_pd(c + 1);
    const __m128d a12 = _mm_loadu_pd(c + 3);
    __m128d yv, nd;
#if NUV_PATH_FUSED
    // y = fma(b0, x, d0); d0 = fma(-a1, y, fma(b1, x, d1)); d1 = fma(-a2, y, b2*x).
    // Adding -0.0 in the second lane keeps b2*x exactly as rounded.
    yv = _mm_fmadd_pd(_mm_set1_pd(c[0]), xv, _mm_unpacklo_pd(d, d));
    const __m128d fwd = _mm_fmadd_pd(b12, xv, _mm_unpackhi_pd(d, _mm_set1_pd(-0.0)));
    const __m128d na12 = _mm_xor_pd(a12, _mm_set1_pd(-0.0));
    nd = _mm_fmadd_pd(na12, yv, fwd);
#else
    // y = (b0*x) + d0; d0 = ((b1*x) + d1) - (a1*y); d1 = (b2*x) - (a2*y).
    yv = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[0]), xv), _mm_unpacklo_pd(d, d));
    const __m128d fwd = _mm_add_sd(_mm_mul_pd(b12, xv), _mm_unpackhi_pd(d, d));
    nd = _mm_sub_pd(fwd, _mm_mul_pd(a12, yv));
#endif
    _mm_storeu_pd(dly, nd);
    return yv;
  }
}

// Samples in flight at once in BiQuadStepRun, and the sections by which each
// trails the one before it: a sample may enter a section once the sample
// before it has left the section's delay pair behind, which takes longer
// than one section's step.
constexpr int kInFlight = 3;
constexpr int kTrail = 3;
// Below this many sections one sample's pass is short enough for the
// processor to overlap consecutive samples by itself (and the bundles'
// ramps would cost more than they win).
constexpr int kMinPipelined = 6;
#if NUV_PATH_AVX_FAMILY
// Whether the AVX paths run n samples through the sections in
// the lanes of four-lane vectors (biquad_step_lanes.h): a call there costs
// sections - 1 rounds more than it has samples, and the lanes' setup;
// measured to pay off from about eight samples more than sections, and
// never below sixteen.
constexpr bool LanesPayOff(int n, int sections) { return sections >= 2 && n >= 16 && n >= sections + 8; }
#endif

// One sample through `sections` sections from the coefficients c and the
// delay pairs dly onwards.
inline void StepSections(double x, double* y, double* dly, const double* c, int sections) {
  __m128d xv = _mm_set1_pd(x);
  for (int i = 0; i < sections; ++i, c += kCoefStride, dly += 2) xv = SectionStep(c, dly, xv);
  StoreSample(y, _mm_cvtsd_f64(xv));
}

}  // namespace

void BiQuadStep(double x, double* y, NuvsIIRState_64f* state) {
  StepSections(x, y, StateRegion(state, state->delayLine), Coefficients(state), state->delayLen / 2);
}

void BiQuadStepRun(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  BiQuadStepRunSections(src, dst, n, state, 0, state->delayLen / 2);
}

// Samples go through the sections kInFlight at a time, each kTrail sections
// behind the one before it. Every section sees the samples in their order,
// each with the delay pair that the one before it left, so every output and
// delay value is the one that BiQuadStep sample after sample gives.
void BiQuadStepRunSections(const double* src, double* dst, int n, NuvsIIRState_64f* state, int first, int last) {
  const int sections = last - first;
  double* dly = StateRegion(state, state->delayLine) + 2 * first;
  const double* c = Coefficients(state) + kCoefStride * first;
#if NUV_PATH_AVX_FAMILY
  if (LanesPayOff(n, sections)) {
    BiQuadStepLanes(src, dst, n, c, dly, sections);
    return;
  }
#endif
  int i = 0;
  if (sections >= kMinPipelined) {
    const int steps = sections + kTrail * (kInFlight - 1);
    for (; n - i >= kInFlight; i += kInFlight) {
      __m128d xv[kInFlight];
#pragma GCC unroll 4
      for (int m = 0; m < kInFlight; ++m) xv[m] = _mm_set1_pd(LoadSample(src + i + m));
      for (int s = 0; s < steps; ++s) {
#pragma GCC unroll 4
        for (int m = 0; m < kInFlight; ++m) {
          const int j = s - kTrail * m;
          if (j >= 0 && j < sections) xv[m] = SectionStep(c + kCoefStride * j, dly + 2 * j, xv[m]);
        }
      }
#pragma GCC unroll 4
      for (int m = 0; m < kInFlight; ++m) StoreSample(dst + i + m, _mm_cvtsd_f64(xv[m]));
    }
  }
  for (; i < n; ++i) StepSections(LoadSample(src + i), dst + i, dly, c, sections);
}

NUV_PATH_END
