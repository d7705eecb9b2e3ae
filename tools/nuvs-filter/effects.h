// SPDX-License-Identifier: BSD-3-Clause
// The effects of the command line: sox's filter effects under their names,
// argument forms and definitions, and nuvs's own sos, tf and butter.
#ifndef NUVS_FILTER_EFFECTS_H
#define NUVS_FILTER_EFFECTS_H

#include <string>
#include <vector>

#include "chain.h"

namespace nuvsfilter {

// Turns EFFECT [ARGS]... [EFFECT [ARGS]...]... into a chain for signals
// sampled at rate Hz. Throws UsageError on an unknown effect, a missing or
// malformed argument, a frequency out of range or an unreadable coefficient
// file.
std::vector<Stage> parseEffects(const std::vector<std::string>& args, double rate);

// The effects and their arguments, for --help.
extern const char* const kEffectsHelp;

}  // namespace nuvsfilter

#endif
