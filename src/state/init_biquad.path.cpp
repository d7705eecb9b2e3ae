// SPDX-License-Identifier: BSD-3-Clause
// Initialisation of a biquad cascade: carving of the caller's buffer, the
// record, the delay line, the normalised taps and the three tables.
#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "state/init.h"
#include "state/layout.h"
#include "state/record.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

namespace {

struct Section {
  double b0, b1, b2, a0, a1, a2;
};

Section ReadSection(const double* pTaps, int i) {
  const double* t = pTaps + 6 * static_cast<std::ptrdiff_t>(i);
  return {LoadSample(t), LoadSample(t + 1), LoadSample(t + 2), LoadSample(t + 3), LoadSample(t + 4), LoadSample(t + 5)};
}

// The look-ahead matrix of one section, five rows of four. The fused path
// forms V, W, M, row 0 column 3 and row 1 columns 1 and 3 with single
// roundings; the other paths take every product and sum separately, in the
// grouping written.
void LookAheadMatrix(const Section& c, double r, double* m) {
  const double U = -(c.a1 * r);
  const double G = -(c.a2 * r);
  double V, W, M, r03, r11, r13;
  if constexpr (kFused) {
    V = FusedMulAdd(U, U, G);
    W = U * FusedMulAdd(-c.a2, r, V);
    M = V * G;
    r03 = FusedMulAdd(W, U, M);
    r11 = U * G;
    r13 = FusedMulAdd(G, G, M) * U;
  } else {
    V = (U * U) + G;
    W = (V + G) * U;
    M = (G * G) + (U * (U * G));
    r03 = (U * W) + (V * G);
    r11 = U * G;
    r13 = (G * (U * G)) + (M * U);
  }
  const double rows[20] = {U,   V,   W,   r03,  //
                           G,   r11, M,   r13,  //
                           1.0, U,   V,   W,    //
                           0.0, 1.0, U,   V,    //
                           0.0, 0.0, 1.0, U};
  for (int k = 0; k < 20; ++k) m[k] = rows[k];
}

}  // namespace

NuvStatus InitBiQuad(NuvsIIRState_64f** ppState, const double* pTaps, int numBq, const double* pDlyLine,
                     unsigned char* pBuf, std::uint32_t kind) {
  const std::int32_t S = numBq;
  NuvsIIRState_64f* state = StateInBuffer(pBuf);
  *ppState = state;

  const StateLayout layout = LayoutOf(kind, S, false);
  const std::uint32_t taps = layout.taps;
  const std::uint32_t delayLine = layout.delayLine;
  state->taps = taps;
  state->delayLine = delayLine;
  state->kind = kind;
  state->delayLen = 2 * S;
  state->numSections = S;
  state->reserved = 0;

  double* dly = StateRegion(state, delayLine);
  if (pDlyLine)
    CopyVector64f(pDlyLine, dly, 2 * S);
  else
    ClearVector64f(dly, 2 * S);

  state->numerTable = layout.numerTable;
  state->recurTable = layout.recurTable;
  state->stepTable = layout.stepTable;
  state->work = layout.work;
  state->work2 = layout.work2;

  // Normalising pass: a section is refused before any of its values is
  // written, and the tables are not touched until every section passed.
  double* t = StateRegion(state, taps);
  for (std::int32_t i = 0; i < S; ++i) {
    const Section c = ReadSection(pTaps, i);
    if (c.a0 == 0.0 || c.b0 == 0.0) return RefuseState(state);
    const double r = 1.0 / c.a0;
    double* ti = t + 5 * static_cast<std::ptrdiff_t>(i);
    ti[0] = c.b0 * r;
    ti[1] = c.b1 * r;
    ti[2] = c.b2 * r;
    ti[3] = c.a1 * r;
    ti[4] = c.a2 * r;
  }

  // Table pass, from the caller's taps again.
  double* nt = StateRegion(state, state->numerTable);
  double* rt = StateRegion(state, state->recurTable);
  double* st = StateRegion(state, state->stepTable);
  for (std::int32_t i = 0; i < S; ++i) {
    const Section c = ReadSection(pTaps, i);
    const double r = 1.0 / c.a0;
    const double B0 = c.b0 * r, B1 = c.b1 * r, B2 = c.b2 * r;
    double* n = nt + 6 * static_cast<std::ptrdiff_t>(i);
    n[0] = B0;
    n[1] = B0;
    n[2] = B1;
    n[3] = B1;
    n[4] = B2;
    n[5] = B2;
    double* s = st + 6 * static_cast<std::ptrdiff_t>(i);
    s[0] = B0;
    s[1] = B0;
    s[2] = B1;
    s[3] = B2;
    s[4] = -(c.a1 * r);
    s[5] = -(c.a2 * r);
    LookAheadMatrix(c, r, rt + 20 * static_cast<std::ptrdiff_t>(i));
  }
  return nuvStsNoErr;
}

NUV_PATH_END
