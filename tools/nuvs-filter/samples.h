// SPDX-License-Identifier: BSD-3-Clause
// Samples between the files' own types and the doubles the filters take.
// Integer samples are scaled by 2^(bits - 1), as libsndfile scales them, so
// that reading and writing an integer file loses nothing.
#ifndef NUVS_FILTER_SAMPLES_H
#define NUVS_FILTER_SAMPLES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nuvsfilter {

// The type in which libsndfile moves a file's samples without converting
// them: float and double files as such, 16- and 32-bit files as integers of
// their size; every other encoding as double, which libsndfile converts.
enum class SampleType { kF32, kF64, kI16, kI32 };

std::size_t SampleSize(SampleType t);

template <typename T>
constexpr SampleType SampleTypeOf() {
  if constexpr (std::is_same_v<T, float>)
    return SampleType::kF32;
  else if constexpr (std::is_same_v<T, double>)
    return SampleType::kF64;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return SampleType::kI16;
  else
    return SampleType::kI32;
}

// Sample i of buf, as a double.
inline double LoadSample(const void* buf, SampleType t, std::size_t i) {
  switch (t) {
    case SampleType::kF32: return static_cast<const float*>(buf)[i];
    case SampleType::kF64: return static_cast<const double*>(buf)[i];
    case SampleType::kI16: return static_cast<const std::int16_t*>(buf)[i] * (1.0 / 32768);
    case SampleType::kI32: break;
  }
  return static_cast<const std::int32_t*>(buf)[i] * (1.0 / 2147483648.0);
}

// Rounds x to the nearest step of an integer of `bits` bits and stores it
// left-aligned in `width` bits (16 or 32), clipping at full scale; a NaN
// becomes 0. Returns whether the sample was clipped.
template <typename Int>
inline bool StoreInteger(double x, int bits, Int& out) {
  const double scale = static_cast<double>(std::int64_t{1} << (bits - 1));
  // Adding and taking away 1.5 * 2^52 rounds to the nearest integer, ties to
  // even, for |v| < 2^51; larger values stay beyond full scale, and clip. An
  // inline form of nearbyint, which the baseline instruction set lacks.
  const double magic = 6755399441055744.0;
  double v = (x * scale + magic) - magic;
  bool clipped = true;
  if (v > scale - 1)
    v = scale - 1;
  else if (v < -scale)
    v = -scale;
  else if (std::isnan(v))
    v = 0;
  else
    clipped = false;
  out = static_cast<Int>(static_cast<std::int64_t>(v) * (std::int64_t{1} << (8 * sizeof(Int) - bits)));
  return clipped;
}

// Channel c of n interleaved frames of src, as doubles.
template <typename T>
void LoadFrames(const T* src, int channels, int c, std::int64_t n, double* x) {
  for (std::int64_t i = 0; i < n; ++i)
    x[i] = LoadSample(src, SampleTypeOf<T>(), static_cast<std::size_t>(i * channels + c));
}

// volume: sox's -v, INPUT's samples times that factor.
inline void LoadChannel(const void* src, SampleType t, int channels, int c, std::int64_t n, double* x,
                        double volume = 1.0) {
  switch (t) {
    case SampleType::kF32: LoadFrames(static_cast<const float*>(src), channels, c, n, x); break;
    case SampleType::kF64: LoadFrames(static_cast<const double*>(src), channels, c, n, x); break;
    case SampleType::kI16: LoadFrames(static_cast<const std::int16_t*>(src), channels, c, n, x); break;
    case SampleType::kI32: LoadFrames(static_cast<const std::int32_t*>(src), channels, c, n, x); break;
  }
  if (volume != 1.0)
    for (std::int64_t i = 0; i < n; ++i) x[i] *= volume;
}

}  // namespace nuvsfilter

#endif
