// SPDX-License-Identifier: BSD-3-Clause
// nuvs's own filter effects, for filters designed elsewhere: sos and tf,
// coefficient files as numpy.savetxt writes them, and butter, scipy's
// Butterworth designs.
#ifndef NUVS_FILTER_OWN_FILTERS_H
#define NUVS_FILTER_OWN_FILTERS_H

#include "arguments.h"
#include "chain.h"
#include "effects.h"

namespace nuvsfilter {

// Reads the arguments of args.Effect() when it is one of these effects and
// appends its stages to chain; false for any other effect.
bool ParseOwnFilter(Arguments& args, Chain& chain, const EffectOptions& options);

}  // namespace nuvsfilter

#endif
