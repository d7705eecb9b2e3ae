// SPDX-License-Identifier: BSD-3-Clause
#include "sections.h"

#include <cmath>

#include "stability.h"

namespace nuvsfilter {

void CheckFrequency(const Arguments& args, double f, const std::string& text, double rate) {
  // Written as !(f > 0) so that NaN, which compares false with everything, is refused too.
  if (!(f > 0)) args.Fail("frequency must be above 0 Hz");
  // The limit itself is refused: at a rate of 48000, 24000 fails and 23999 passes.
  if (f >= rate / 2)
    args.Fail("frequency " + text + " is at or above the Nyquist frequency (" + Show(rate / 2) + " Hz)");
}

double FrequencyFrom(const Arguments& args, const std::string& text, double rate) {
  double v;
  char unit;
  // The failing cases have no break: they rely on Fail not returning.
  switch (ParseWithUnit(text, "k", v, unit)) {
    case Parsed::kMalformed: args.Fail("malformed frequency '" + text + "'");
    case Parsed::kOutOfRange: args.Fail("frequency '" + text + "' is out of range");
    case Parsed::kOk: break;
  }
  if (unit == 'k') v *= 1000;
  // Checked once the k is applied, but named as typed: 30k at a rate of 44100 is compared as 30000
  // and quoted as 30k.
  CheckFrequency(args, v, text, rate);
  return v;
}

double ReadFrequency(Arguments& args, double rate) { return FrequencyFrom(args, args.Next("frequency"), rate); }

bool FiniteSection(const double c[6]) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(c[i])) return false;
  return true;
}

namespace {

void Append(const Arguments& args, Chain& chain, const double c[6]) {
  AppendSection(chain.stages, c, args.Effect());
  chain.exactCopy = false;
}

}  // namespace

void AddDesigned(const Arguments& args, Chain& chain, const double c[6], const std::string& culprit) {
  // c holds b0, b1, b2, a0, a1, a2. A zero a0 must be refused before CheckPoles, which divides by
  // it.
  if (!FiniteSection(c) || c[3] == 0.0 || (c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0))
    args.Fail(culprit + " is out of range: the filter's coefficients overflow or vanish");
  PoleCheck p = CheckPoles({c[3], c[4], c[5]});
  if (!p.stable) args.Fail(culprit + " is out of range: it puts a pole at radius " + Show(p.radius));
  Append(args, chain, c);
}

void AddGiven(const Arguments& args, Chain& chain, const double c[6], const std::string& where, bool allowUnstable) {
  if (c[3] == 0.0) args.Fail(where + "a0 must not be 0");
  PoleCheck p = CheckPoles({c[3], c[4], c[5]});
  // allowUnstable lifts only this test; a zero a0 has been refused above regardless.
  if (!p.stable && !allowUnstable) FailUnstable(args, where, p.radius);
  Append(args, chain, c);
}

void FailUnstable(const Arguments& args, const std::string& where, double radius) {
  // CheckPoles gives NaN for an unstable filter whose order is too high for it to look for the
  // roots.
  std::string r = std::isnan(radius) ? "on or outside the unit circle" : "of radius " + Show(radius);
  args.Fail(where + "a pole " + r + ": the filter is unstable (--allow-unstable runs it anyway)");
}

}  // namespace nuvsfilter
