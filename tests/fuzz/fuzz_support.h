// SPDX-License-Identifier: BSD-3-Clause
// Pieces shared by the fuzz targets: a failed check that names what failed
// and stops the run (libFuzzer keeps the input that got there), value
// comparisons, values drawn from the fuzz bytes, and the paths this
// processor can run.
#ifndef NUV_TESTS_FUZZ_FUZZ_SUPPORT_H
#define NUV_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame/cpu.h"

namespace nuvfuzz {

// A one-line description of the case under test, printed with a failure.
inline char* CaseNote() {
  static char note[512];
  return note;
}

[[noreturn]] __attribute__((format(printf, 3, 4))) inline void Fail(const char* file, int line, const char* fmt, ...) {
  std::fprintf(stderr, "\n== nuvs fuzz check failed (%s:%d): ", file, line);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fprintf(stderr, "\n   case: %s\n", CaseNote());
  std::abort();
}

}  // namespace nuvfuzz

// FUZZ_CHECK(condition, printf-style description of the case).
#define FUZZ_CHECK(cond, ...)                                      \
  do {                                                             \
    if (!(cond)) ::nuvfuzz::Fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

namespace nuvfuzz {

inline std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same value bit for bit (the sign of a zero included); any two NaNs
// count as the same, since their payloads carry no meaning.
inline bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

inline double LoadDouble(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreDouble(unsigned char* p, double v) { std::memcpy(p, &v, sizeof v); }

// Values that arithmetic treats specially: signed zeros, the ends of the
// normal and subnormal ranges, values whose products overflow or
// underflow, infinities and NaNs.
inline double SpecialValue(FuzzedDataProvider& in) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static const double kSpecial[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    -2.0,
                                    std::numeric_limits<double>::max(),
                                    -std::numeric_limits<double>::max(),
                                    1e300,
                                    -1e300,
                                    1e-300,
                                    -1e-300,
                                    std::numeric_limits<double>::min(),
                                    -std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min(),
                                    4.9e-320,
                                    -2.2e-310,
                                    inf,
                                    -inf,
                                    nan,
                                    -nan,
                                    1.0 + std::numeric_limits<double>::epsilon(),
                                    1e16,
                                    -3.0,
                                    0x1p-1022 * 0.75};
  return in.PickValueInArray(kSpecial);
}

// Any double: a special value, the raw bits of the fuzz bytes, or a value of
// ordinary size.
inline double RawDouble(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return SpecialValue(in);
    case 1: {
      const std::uint64_t b = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &b, sizeof v);
      return v;
    }
    default: return in.ConsumeFloatingPointInRange(-4.0, 4.0);
  }
}

// A value of {±0, ±1/2, ±1, ±2}: sums and products of such values stay
// exact for a long while, so only the sign of a zero can tell two correct
// evaluation orders apart.
inline double DyadicValue(FuzzedDataProvider& in, bool nonZero = false) {
  static const double kDyadic[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0};
  const int i = in.ConsumeIntegralInRange(nonZero ? 2 : 0, 7);
  return kDyadic[i];
}

// The best path that this processor can run, from its own CPUID; asked once
// before any test seam replaces the processor.
inline int BestRunnablePath() {
  static const int best = [] {
    nuv::CpuFeatureMask m = 0;
    return nuv::DetectCpuFeatures(&m) ? nuv::PathForFeatures(m) : 0;
  }();
  return best;
}

}  // namespace nuvfuzz

#endif
