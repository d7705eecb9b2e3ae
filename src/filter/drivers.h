// SPDX-License-Identifier: BSD-3-Clause
// Every code path's filtering drivers, one per filter form: the work behind
// the filter export's checks, which have validated the arguments and the
// state's kind when these run.
#ifndef NUV_FILTER_DRIVERS_H
#define NUV_FILTER_DRIVERS_H

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {

// clang-format off
NUV_IN_EVERY_PATH(
void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);
void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);
)
// clang-format on

}  // namespace nuv

#endif
