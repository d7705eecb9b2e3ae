// SPDX-License-Identifier: BSD-3-Clause
// Scalar helpers for per-path kernel sources (static inline: each object
// keeps its own copy, compiled with its own path's flags).
#ifndef NUV_FRAME_SCALAR_H
#define NUV_FRAME_SCALAR_H

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace nuv {

// Samples of the caller's vectors may lie at any byte address.
static inline double LoadSample(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
static inline void StoreSample(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// a*b + c rounded once. Only the fused path calls it; there it is one
// instruction. Not _mm_fmadd_sd on _mm_set_sd operands: GCC clears the upper
// lane of every operand held in a register with a register-to-register
// vmovq, and the assembler encodes that as VEX 66 0F D6 when the source is
// xmm8 to xmm15, which valgrind cannot decode. GCC may fold a negated a or b
// into vfnmadd, the same operation; a caller never negates the result (GCC
// folds -fma(a, b, c) into vfnmsub, which gives the other sign for an exact
// zero).
static inline double FusedMulAdd(double a, double b, double c) { return std::fma(a, b, c); }

}  // namespace nuv

#endif
