// SPDX-License-Identifier: BSD-3-Clause
#include "levels.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace nuvsfilter {

namespace {

// 10^(dB / 20), refusing a level that does not fit a double or is 0.
double amplitudeOf(const Arguments& args, double dB, const std::string& text) {
  double g = std::pow(10.0, dB / 20);
  if (!std::isfinite(g) || g == 0) args.fail("gain '" + text + "' dB is out of range");
  return g;
}

void appendGain(Chain& chain, double gain, const std::string& effect) {
  Stage s;
  s.kind = StageKind::gain;
  s.gain = gain;
  s.effect = effect;
  chain.stages.push_back(s);
  if (gain != 1.0) chain.exactCopy = false;
}

void appendNormalise(Chain& chain, double level, const std::string& effect) {
  Stage s;
  s.kind = StageKind::normalise;
  s.level = level;
  s.effect = effect;
  chain.stages.push_back(s);
  chain.exactCopy = false;
}

// gain [-n] [gain-dB]: sox's other options (-e -B -b -r -l -h) are refused.
void gain(Arguments& args, Chain& chain) {
  bool normalise = false;
  while (args.more() && args.peek().size() > 1 && args.peek()[0] == '-' && !looksNumeric(args.peek())) {
    const std::string flags = args.next("option");
    for (std::size_t i = 1; i < flags.size(); ++i) {
      if (flags[i] == 'n')
        normalise = true;
      else
        args.fail(std::string("option -") + flags[i] + " is not supported (only -n and a gain in dB)");
    }
  }
  double dB = 0;
  std::string text = "0";
  if (args.numericNext()) {
    text = args.peek();
    dB = args.number("gain");
  }
  double g = amplitudeOf(args, dB, text);
  if (normalise)
    appendNormalise(chain, g, args.effect());
  else
    appendGain(chain, g, args.effect());
}

// norm [dB-level]: gain -n.
void norm(Arguments& args, Chain& chain) {
  double dB = 0;
  std::string text = "0";
  if (args.numericNext()) {
    text = args.peek();
    dB = args.number("level");
  }
  appendNormalise(chain, amplitudeOf(args, dB, text), args.effect());
}

bool isPrefixOf(const std::string& word, const std::string& full) {
  if (word.empty() || word.size() > full.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(full[i])))
      return false;
  return true;
}

// vol gain [amplitude|power|dB]; the type may follow the number directly
// (vol 10dB). The limiter (a third argument) is refused.
void vol(Arguments& args, Chain& chain) {
  const std::string word = args.next("gain");
  std::size_t split = word.size();
  while (split > 0 && std::isalpha(static_cast<unsigned char>(word[split - 1]))) --split;
  const std::string numberText = word.substr(0, split);
  std::string type = word.substr(split);
  const double g = args.numberFrom(numberText, "gain");
  if (type.empty() && args.more() && !looksNumeric(args.peek()) &&
      (isPrefixOf(args.peek(), "amplitude") || isPrefixOf(args.peek(), "power") || isPrefixOf(args.peek(), "dB")))
    type = args.next("type");
  double factor = g;
  if (type.empty() || isPrefixOf(type, "amplitude")) {
    factor = g;
  } else if (isPrefixOf(type, "power")) {
    factor = std::copysign(std::sqrt(std::fabs(g)), g);
  } else if (isPrefixOf(type, "dB")) {
    factor = amplitudeOf(args, g, numberText);
  } else {
    args.fail("unknown type '" + type + "' (amplitude, power or dB)");
  }
  if (args.numericNext()) args.fail("the limiter ('" + args.peek() + "') is not supported");
  appendGain(chain, factor, args.effect());
}

// A channel number of a remix in-spec, 1 to `channels`.
int channelNumber(const Arguments& args, const std::string& text, int channels) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || !std::isdigit(static_cast<unsigned char>(text[0])))
    args.fail("malformed channel '" + text + "'");
  if (v < 1 || v > channels)
    args.fail("there is no input channel " + text + " (" + std::to_string(channels) + " channels)");
  return static_cast<int>(v);
}

// remix [-a|-m|-p] out-spec...: out-spec = in-spec{,in-spec} | 0,
// in-spec = [in-chan][-[in-chan2]][vol-spec], vol-spec = p|i|v[volume].
void remix(Arguments& args, Chain& chain) {
  enum { automatic, manual, power } mode = automatic;
  bool keepAutomatic = false;
  const int channels = chain.outChannels;
  std::vector<std::vector<double>> mix;
  while (args.more()) {
    const std::string spec = args.peek();
    if (spec == "-a" || spec == "-m" || spec == "-p") {
      if (!mix.empty()) args.fail("option " + spec + " must come before the channels");
      if (spec == "-m") mode = manual;
      if (spec == "-p") mode = power;
      if (spec == "-a") keepAutomatic = true;
      args.skip();
      continue;
    }
    // A spec is made of channel numbers, '-', ',', and volumes; anything
    // else is the next effect.
    if (spec.empty() || !(std::isdigit(static_cast<unsigned char>(spec[0])) || spec[0] == '-' ||
                          spec[0] == ',' || spec[0] == 'v' || spec[0] == 'p' || spec[0] == 'i'))
      break;
    if (spec.size() > 1 && std::isalpha(static_cast<unsigned char>(spec[0])) &&
        std::isalpha(static_cast<unsigned char>(spec[1])))
      break;  // a word such as "vol" or "power" is an effect's name
    args.skip();
    std::vector<double> row(static_cast<std::size_t>(channels), 0.0);
    std::vector<bool> fixed(static_cast<std::size_t>(channels), false);
    if (spec != "0") {
      int inputs = 0;
      bool anyVolume = false;
      std::size_t start = 0;
      while (start <= spec.size()) {
        std::size_t comma = spec.find(',', start);
        if (comma == std::string::npos) comma = spec.size();
        std::string in = spec.substr(start, comma - start);
        start = comma + 1;
        std::size_t v = in.find_first_of("pvi");
        std::string range = in.substr(0, v);
        if (range.empty()) args.fail("malformed channel list '" + spec + "'");
        double volume = 1.0;
        bool hasVolume = v != std::string::npos;
        if (hasVolume) {
          const char letter = in[v];
          const std::string amount = in.substr(v + 1);
          double x = amount.empty() ? (letter == 'v' ? 1.0 : 0.0) : args.numberFrom(amount, "volume");
          volume = letter == 'v' ? x : std::pow(10.0, x / 20);
          if (!std::isfinite(volume)) args.fail("volume '" + amount + "' is out of range");
          if (letter == 'i') volume = -volume;
          anyVolume = true;
        }
        int first = 1, last = channels;
        std::size_t dash = range.find('-');
        if (dash == std::string::npos) {
          first = last = channelNumber(args, range, channels);
        } else {
          if (dash > 0) first = channelNumber(args, range.substr(0, dash), channels);
          if (dash + 1 < range.size()) last = channelNumber(args, range.substr(dash + 1), channels);
          if (first > last) args.fail("empty range of channels '" + range + "'");
        }
        for (int c = first; c <= last; ++c) {
          row[static_cast<std::size_t>(c - 1)] += volume;
          if (hasVolume) fixed[static_cast<std::size_t>(c - 1)] = true;
          ++inputs;
        }
      }
      // sox's automatic scaling: 1/n (1/sqrt(n) with -p) for each of the n
      // inputs without a volume of their own, unless the spec gives any
      // volume (and -a does not keep the scaling) or -m turns it off.
      if (mode != manual && inputs > 1 && (!anyVolume || keepAutomatic)) {
        double scale = mode == power ? 1 / std::sqrt(static_cast<double>(inputs)) : 1.0 / inputs;
        for (std::size_t c = 0; c < row.size(); ++c)
          if (!fixed[c]) row[c] *= scale;
      }
    }
    mix.push_back(row);
  }
  if (mix.empty()) args.fail("missing output channels (e.g. remix 1 2, remix 1,2 or remix -)");
  Stage s;
  s.kind = StageKind::remix;
  s.mix = mix;
  s.effect = args.effect();
  // Only a selection of channels, each output one input at unit volume or
  // silence, adds no bits.
  for (const auto& row : mix) {
    int ones = 0;
    for (double g : row) {
      if (g == 1.0)
        ++ones;
      else if (g != 0.0)
        chain.exactCopy = false;
    }
    if (ones > 1) chain.exactCopy = false;
  }
  chain.stages.push_back(s);
  chain.outChannels = static_cast<int>(mix.size());
}

}  // namespace

bool parseLevelEffect(Arguments& args, Chain& chain) {
  const std::string& name = args.effect();
  if (name == "gain")
    gain(args, chain);
  else if (name == "vol")
    vol(args, chain);
  else if (name == "norm")
    norm(args, chain);
  else if (name == "remix")
    remix(args, chain);
  else if (name == "dither") {
    if (args.more() && args.peek().size() > 1 && args.peek()[0] == '-' && !looksNumeric(args.peek()))
      args.fail("option " + args.peek() + " is not supported (TPDF dither only)");
    if (args.more()) args.fail("must be the last effect");
    chain.dither = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace nuvsfilter
