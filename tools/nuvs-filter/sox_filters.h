// SPDX-License-Identifier: BSD-3-Clause
// sox's filter effects, under their names, argument forms and definitions:
// biquad, lowpass, highpass, bandpass, bandreject, allpass, band,
// equalizer, bass, treble, riaa and deemph.
#ifndef NUVS_FILTER_SOX_FILTERS_H
#define NUVS_FILTER_SOX_FILTERS_H

#include "arguments.h"
#include "chain.h"
#include "effects.h"

namespace nuvsfilter {

// Reads the arguments of args.Effect() when it is one of these effects and
// appends its section to chain; false for any other effect.
bool ParseSoxFilter(Arguments& args, Chain& chain, const EffectOptions& options);

}  // namespace nuvsfilter

#endif
