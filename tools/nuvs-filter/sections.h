// SPDX-License-Identifier: BSD-3-Clause
// What every filter effect shares: frequency arguments checked against the
// sampling rate, and sections added to the chain with the checks that keep
// a bad filter out of it.
#ifndef NUVS_FILTER_SECTIONS_H
#define NUVS_FILTER_SECTIONS_H

#include <string>

#include "arguments.h"
#include "chain.h"
#include "effects.h"

namespace nuvsfilter {

// A frequency in Hz, or kHz with a k suffix, above 0 and below rate / 2;
// fails naming the argument otherwise.
double FrequencyFrom(const Arguments& args, const std::string& text, double rate);
// The next argument as such a frequency.
double ReadFrequency(Arguments& args, double rate);
// Fails unless 0 < f < rate / 2; text names f in the message.
void CheckFrequency(const Arguments& args, double f, const std::string& text, double rate);

// Whether the six coefficients are all finite.
bool FiniteSection(const double c[6]);

// A section of a design from arguments: refused, naming `culprit` (the
// argument that drove it there), when rounding or overflow left it with
// coefficients that are not finite, no numerator or a pole on or outside
// the unit circle; a design from sane arguments has none of these.
void AddDesigned(const Arguments& args, Chain& chain, const double c[6], const std::string& culprit);

// A section given by the user: its poles must be inside the unit circle
// unless allowUnstable. where: the message's prefix naming it.
void AddGiven(const Arguments& args, Chain& chain, const double c[6], const std::string& where, bool allowUnstable);

// Fails: a filter with a pole of that radius (NaN: not known) is unstable.
[[noreturn]] void FailUnstable(const Arguments& args, const std::string& where, double radius);

// The ground of a filter effect's reader: the words it reads, the chain it
// adds to and the options of the run.
class FilterEffect {
 public:
  FilterEffect(Arguments& args, Chain& chain, const EffectOptions& o) : args_(args), chain_(chain), o_(o) {}

 protected:
  [[noreturn]] void Fail(const std::string& what) const { args_.Fail(what); }
  const std::string& Name() const { return args_.Effect(); }
  double Rate() const { return o_.rate; }

  Arguments& args_;
  Chain& chain_;
  const EffectOptions& o_;
};

}  // namespace nuvsfilter

#endif
