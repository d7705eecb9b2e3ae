// SPDX-License-Identifier: BSD-3-Clause
#ifndef NUV_STATE_SIZE_H
#define NUV_STATE_SIZE_H

#include <cstdint>

#include "nuvs.h"

namespace nuv {

// Bytes that a state of `count` sections (biquad form) or of order `count`
// (any other kind) needs: align16(40n) + align16(16n) + 8(32n + K) + 128, with
// K = 1024 doubles of work space for the biquad form and 2048 otherwise.
// count >= 1. A count whose size does not fit an int gives nuvStsIIROrderErr
// and writes nothing.
NuvStatus IIRStateSize(int count, std::uint32_t kind, int* pSize);

// The largest counts whose state size fits an int.
constexpr int kMaxBiQuadSections = 6882933;
constexpr int kMaxArbitraryOrder = 6882907;

}  // namespace nuv

#endif
