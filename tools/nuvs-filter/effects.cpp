// SPDX-License-Identifier: BSD-3-Clause
#include "effects.h"

#include "arguments.h"
#include "levels.h"
#include "own_filters.h"
#include "sox_filters.h"

namespace nuvsfilter {

// Turns the words after OUTPUT into a Chain and holds the text that --help prints about them. Each
// effect name is offered to three parsers in turn, for levels, for sox's filters and for the
// tool's own. All of them work on the same Arguments cursor and the same Chain, so the stages run
// in the order the words were given.
const char* const kEffectsHelp =
    "Effects (frequencies in Hz, or kHz with a k suffix; widths as Q (q), octaves (o),\n"
    "Hz (h) or kHz (k), the default first in each list; gains in dB):\n"
    "  biquad b0 b1 b2 a0 a1 a2             one section\n"
    "  lowpass|highpass [-1|-2] freq [width[q|o|h|k]]\n"
    "                                       one pole (-1) or two (-2, the default;\n"
    "                                       width Q = 0.707)\n"
    "  bandpass [-c] freq width[h|k|q|o]    -c: constant skirt gain (peak gain Q)\n"
    "  bandreject freq width[h|k|q|o]\n"
    "  band [-n] freq [width[h|k|q|o]]      resonator; width freq/2 Hz; -n for noise\n"
    "  allpass freq width[h|k|q|o]\n"
    "  equalizer freq width[q|o|h|k] gain   peaking\n"
    "  bass|treble gain [freq [width[s|h|k|q|o]]]\n"
    "                                       shelving; freq 100 (bass) or 3000\n"
    "                                       (treble), slope (s) 0.5\n"
    "  riaa                                 vinyl playback (44.1, 48, 88.2, 96 kHz)\n"
    "  deemph                               CD de-emphasis (44.1, 48 kHz)\n"
    "  gain [-n] [dB]                       -n: normalise the peak to dB (0)\n"
    "  norm [dB]                            gain -n\n"
    "  vol gain [amplitude|power|dB]        amplitude (default) may be negative\n"
    "  remix [-a|-m|-p] out-spec...         out-spec: in-spec{,in-spec} | 0; in-spec:\n"
    "                                       [chan][-[chan2]][p|i|v[volume]]\n"
    "  dither                               TPDF, last; automatic for 8 and 16 bits\n"
    "  sos FILE                             sections, a row b0 b1 b2 a0 a1 a2 each\n"
    "                                       (as numpy.savetxt writes them)\n"
    "  tf FILE                              direct form: a line of b, a line of a\n"
    "  butter lowpass|highpass|bandpass|bandstop ORDER FREQ [FREQ2]\n"
    "                                       Butterworth, as sections; ORDER 1 to 64\n"
    "Consecutive filters other than tf run as one cascade. A filter with a pole on\n"
    "or outside the unit circle is refused unless --allow-unstable.\n";

// Each turn of the loop handles one effect: the parser that knows its name reads the arguments and
// returns true, so the next turn starts at the word after them.
Chain ParseEffects(const std::vector<std::string>& words, const EffectOptions& options) {
  if (words.empty()) throw EffectError("no effect given (see --help)");
  Arguments args(words);
  Chain chain;
  // This starts as the input's count and changes along the chain: with stereo input, remix 1,2 has
  // one out-spec and leaves outChannels at 1, so a later remix 2 fails.
  chain.inChannels = chain.outChannels = options.channels;
  while (args.NextEffect()) {
    if (ParseLevelEffect(args, chain) || ParseSoxFilter(args, chain, options) || ParseOwnFilter(args, chain, options))
      continue;
    const std::string& n = args.Effect();
    // Separates a misplaced option such as -q from other unknown words; a lone - or a stray
    // negative number gets the plain message below.
    if (n.size() > 1 && n[0] == '-' && !LooksNumeric(n))
      throw EffectError("unknown option '" + n + "' among the effects (options go before them)");
    throw EffectError("unknown effect '" + n + "' (see --help)");
  }
  return chain;
}

}  // namespace nuvsfilter
