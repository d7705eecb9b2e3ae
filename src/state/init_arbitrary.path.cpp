// SPDX-License-Identifier: BSD-3-Clause
// Initialisation of a direct-form filter of any order: carving, record, delay
// line, normalised taps, and the tables of the block methods.
#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "state/init.h"
#include "state/layout.h"
#include "state/method_choice.h"
#include "state/record.h"
#include "state/small_order_table.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

namespace {

bool UsesSmallOrderTable(int order) { return kHasSmallOrder && order >= kSmallOrderMin && order <= kSmallOrderMax; }

// The look-ahead table: N rows R[j][0..3] belonging to y[t-1-j], then the
// three trailing rows of the coefficients of x'[t], x'[t+1], x'[t+2]. Every
// step runs over all rows before the next begins; the order of the
// operations fixes the rounding.
void BuildLookAheadTable(int n, double c, const double* pTaps, double* table) {
  const double* a = pTaps + n + 1;  // the caller's a0 .. aN
  double* r = table;
  auto R = [r](int j, int l) -> double& { return r[4 * j + l]; };
  const double negC = -c;
  for (int j = 0; j < n; ++j) {
    R(j, 0) = negC * a[j + 1];
    R(j, 1) = R(0, 0) * R(j, 0);
  }
  const double e = R(0, 0);
  const double f = n >= 2 ? R(1, 0) : 0.0;
  const double g = n >= 3 ? R(2, 0) : 0.0;
  for (int j = 0; j + 1 < n; ++j) R(j, 1) = R(j, 1) + R(j + 1, 0);
  for (int j = 0; j < n; ++j) {
    if (kFused)
      R(j, 2) = FusedMulAdd(e, R(j, 1), f * R(j, 0));
    else
      R(j, 2) = (R(j, 1) * e) + (f * R(j, 0));
  }
  for (int j = 0; j + 2 < n; ++j) R(j, 2) = R(j, 2) + R(j + 2, 0);
  for (int j = 0; j < n; ++j) {
    if (kFused)
      R(j, 3) = FusedMulAdd(g, R(j, 0), FusedMulAdd(e, R(j, 2), f * R(j, 1)));
    else
      R(j, 3) = ((R(j, 2) * e) + (f * R(j, 1))) + (g * R(j, 0));
  }
  for (int j = 0; j + 3 < n; ++j) R(j, 3) = R(j, 3) + R(j + 3, 0);

  double* t = table + 4 * n;
  const double h1 = R(0, 0), h2 = R(0, 1), h3 = R(0, 2);
  const double trailing[12] = {1.0, h1, h2, h3, 0.0, 1.0, h1, h2, 0.0, 0.0, 1.0, h1};
  for (int i = 0; i < 12; ++i) t[i] = trailing[i];
}

}  // namespace

NuvStatus InitArbitrary(NuvsIIRState_64f** ppState, const double* pTaps, int order, const double* pDlyLine,
                        unsigned char* pBuf, std::uint32_t kind) {
  const int n = order;
  NuvsIIRState_64f* s = StateInBuffer(pBuf);
  *ppState = s;

  const StateLayout layout = LayoutOf(kind, n, UsesSmallOrderTable(n));
  const std::uint32_t tapsOff = layout.taps;
  const std::uint32_t delayOff = layout.delayLine;

  s->taps = tapsOff;
  s->delayLine = delayOff;
  s->kind = kind;
  s->delayLen = n;
  s->numSections = 0;
  s->reserved = 0;

  double* delay = StateRegion(s, delayOff);
  if (pDlyLine)
    CopyVector64f(pDlyLine, delay, n);
  else
    ClearVector64f(delay, n);
  delay[n] = 0.0;  // read by the per-sample recursion as the slot after the last

  s->numerTable = layout.numerTable;
  s->recurTable = layout.recurTable;
  s->work = layout.work;
  s->work2 = layout.work2;

  const double a0 = pTaps[n + 1];
  if (a0 == 0.0) return RefuseState(s);  // +0.0 and -0.0; NaN passes

  const double c = 1.0 / a0;
  double* taps = StateRegion(s, tapsOff);
  for (int k = 0; k <= n; ++k) taps[k] = pTaps[k] * c;
  for (int k = 1; k <= n; ++k) taps[n + k] = pTaps[n + 1 + k] * c;
  // The same taps give the same choice on every path; the tables below are
  // built either way.
  s->stepTable =
      ArbitraryNeedsPerSample(n, taps, StateRegion(s, layout.work)) ? kArbitraryPerSampleOnly : kArbitraryBlockMethods;

  double* recur = StateRegion(s, layout.recurTable);
#if NUV_PATH_AVX_FAMILY
  // For orders 2 .. 8 the small-order table replaces both generic tables.
  if (BuildSmallOrderTable(n, taps, recur) > 0) return nuvStsNoErr;
#endif

  double* numer = StateRegion(s, layout.numerTable);
  for (int k = 0; k <= n; ++k) {
    const double v = pTaps[k] * c;
    numer[2 * k] = v;
    numer[2 * k + 1] = v;
  }
  BuildLookAheadTable(n, c, pTaps, recur);
  return nuvStsNoErr;
}

NUV_PATH_END
