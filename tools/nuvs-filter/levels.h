// SPDX-License-Identifier: BSD-3-Clause
// sox's level and channel effects: gain, vol, norm, remix, and dither.
#ifndef NUVS_FILTER_LEVELS_H
#define NUVS_FILTER_LEVELS_H

#include "arguments.h"
#include "chain.h"

namespace nuvsfilter {

// Reads the arguments of args.Effect() when it is one of these effects and
// appends its stage to chain (whose outChannels is the count of channels
// reaching it); false for any other effect.
bool ParseLevelEffect(Arguments& args, Chain& chain);

}  // namespace nuvsfilter

#endif
