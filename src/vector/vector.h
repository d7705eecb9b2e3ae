// SPDX-License-Identifier: BSD-3-Clause
// Every code path's copy and clear of double vectors (defined by
// vector_entry.inc in each path's byte-kernel source), for the
// initialisations and the drivers.
#ifndef NUV_VECTOR_VECTOR_H
#define NUV_VECTOR_VECTOR_H

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {

// clang-format off
NUV_IN_EVERY_PATH(
NuvStatus CopyVector64f(const double* src, double* dst, int len);
NuvStatus ClearVector64f(double* dst, int len);
)
// clang-format on

}  // namespace nuv

#endif
