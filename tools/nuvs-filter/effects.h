// SPDX-License-Identifier: BSD-3-Clause
// The effects of the command line: sox's filter and level effects under
// their names, argument forms and definitions, and nuvs's own sos, tf and
// butter.
#ifndef NUVS_FILTER_EFFECTS_H
#define NUVS_FILTER_EFFECTS_H

#include <string>
#include <vector>

#include "chain.h"

namespace nuvsfilter {

struct EffectOptions {
  double rate = 0;   // Hz
  int channels = 0;  // of the input
  bool allowUnstable = false;
};

// Turns EFFECT [ARGS]... [EFFECT [ARGS]...]... into a chain. Throws
// EffectError on an unknown effect, a missing, malformed or out-of-range
// argument, an unreadable coefficient file or a filter with a pole on or
// outside the unit circle.
Chain ParseEffects(const std::vector<std::string>& args, const EffectOptions& options);

// The effects and their arguments, for --help.
extern const char* const kEffectsHelp;

}  // namespace nuvsfilter

#endif
