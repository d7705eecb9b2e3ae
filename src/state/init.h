// SPDX-License-Identifier: BSD-3-Clause
// Every code path's initialisations of the two filter forms: the work behind
// the exports' checks, which have validated the arguments when these run.
#ifndef NUV_STATE_INIT_H
#define NUV_STATE_INIT_H

#include <cstdint>

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {

// clang-format off
NUV_IN_EVERY_PATH(
NuvStatus InitArbitrary(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                        const double* pDlyLine, unsigned char* pBuf, std::uint32_t kind);
NuvStatus InitBiQuad(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                     const double* pDlyLine, unsigned char* pBuf, std::uint32_t kind);
)
// clang-format on

}  // namespace nuv

#endif
