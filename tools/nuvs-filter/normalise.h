// SPDX-License-Identifier: BSD-3-Clause
// gain -n and norm: the peak of the signal where the effect stands, found by
// a pass over INPUT before the pass that writes OUTPUT.
#ifndef NUVS_FILTER_NORMALISE_H
#define NUVS_FILTER_NORMALISE_H

#include <cstdint>
#include <string>

#include "audio.h"
#include "chain.h"

namespace nuvsfilter {

// Sets the gain of every normalise stage of chain to its level over the
// peak, over all channels, of the signal reaching it (1 for silence): one
// pass over INPUT (opened with options, its samples times volume) per such
// stage, each through the chain up to that stage.
// Throws EffectError when INPUT cannot be read twice (a pipe). progress:
// show a bar for each pass on a terminal.
void ResolveNormalisers(Chain& chain, const std::string& input, const InputOptions& options, double volume,
                        std::int64_t blockFrames, int threads, bool progress);

}  // namespace nuvsfilter

#endif
