// SPDX-License-Identifier: BSD-3-Clause
// One filter as the library takes it, checked once by a trial
// initialisation: a biquad cascade, a direct form of order >= 1, or a pure
// gain (order 0, which the library has no form for). Also the designs of the
// latest coefficients, kept so that a repeated call skips the trial.
#ifndef NUVS_PY_DESIGN_H
#define NUVS_PY_DESIGN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nuvs.h"

namespace nuvs_py {

std::string StatusText(NuvStatus st);

class Design {
 public:
  // `sections` rows of six coefficients (b0 b1 b2 a0 a1 a2), at least one.
  static Design BiQuad(const double* sos, std::int64_t sections);
  // b and a of any lengths (at least 1); the shorter is padded with zeros.
  static Design Direct(const double* b, std::int64_t nb, const double* a, std::int64_t na);

  bool biquad() const { return biquad_; }
  int count() const { return count_; }
  // Delay values per channel: two per section, or the order.
  int delayLen() const { return biquad_ ? 2 * count_ : count_; }
  bool gainOnly() const { return !biquad_ && count_ == 0; }
  double gain() const { return gain_; }
  // The coefficients as given: sos rows, or b then a padded to one length.
  const std::vector<double>& taps() const { return taps_; }

  // The state buffer's size, by the library's own layout rule.
  std::size_t BufferSize() const;
  NuvStatus Init(unsigned char* buf, const double* dly, NuvsIIRState_64f** st) const;

  // The delay lines of `channels` channels between the design's own zi
  // layout (biquad: section s of channel c at (s, c, 2); direct: channel c's
  // row) and the rows the states take (channel c's row: its sections in
  // turn).
  void ZiToRows(const double* zi, std::int64_t channels, double* rows) const;
  void RowsToZi(const double* rows, std::int64_t channels, double* zi) const;

 private:
  void Check();

  bool biquad_ = false;
  int count_ = 0;
  double gain_ = 1.0;
  std::vector<double> taps_;
};

// The design of these coefficients (sos rows, or b then a), from the cache
// of the latest ones or made by `make`; null when they are refused (the
// caller then takes the route that reports why). Call with the GIL held.
std::shared_ptr<const Design> CachedBiQuad(const double* sos, std::int64_t sections);
std::shared_ptr<const Design> CachedDirect(const double* b, std::int64_t nb, const double* a, std::int64_t na);

}  // namespace nuvs_py

#endif
