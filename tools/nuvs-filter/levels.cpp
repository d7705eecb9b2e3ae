// SPDX-License-Identifier: BSD-3-Clause
#include "levels.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace nuvsfilter {

namespace {

// 10^(dB / 20), refusing a level that does not fit a double or is 0.
double AmplitudeOf(const Arguments& args, double dB, const std::string& text) {
  double g = std::pow(10.0, dB / 20);
  if (!std::isfinite(g) || g == 0) args.Fail("gain '" + text + "' dB is out of range");
  return g;
}

// A gain, or a normalise stage's level, whose gain waits for the peak.
void AppendLevel(Chain& chain, StageKind kind, double value, const std::string& effect) {
  Stage s;
  s.kind = kind;
  (kind == StageKind::kGain ? s.gain : s.level) = value;
  s.effect = effect;
  chain.stages.push_back(s);
  if (kind == StageKind::kNormalise || value != 1.0) chain.exactCopy = false;
}

// gain [-n] [gain-dB]: sox's other options (-e -B -b -r -l -h) are refused.
void Gain(Arguments& args, Chain& chain) {
  bool normalise = false;
  while (args.More() && args.Peek().size() > 1 && args.Peek()[0] == '-' && !LooksNumeric(args.Peek())) {
    const std::string flags = args.Next("option");
    for (std::size_t i = 1; i < flags.size(); ++i) {
      if (flags[i] == 'n')
        normalise = true;
      else
        args.Fail(std::string("option -") + flags[i] + " is not supported (only -n and a gain in dB)");
    }
  }
  double dB = 0;
  std::string text = "0";
  if (args.NumericNext()) {
    text = args.Peek();
    dB = args.Number("gain");
  }
  double g = AmplitudeOf(args, dB, text);
  if (normalise)
    AppendLevel(chain, StageKind::kNormalise, g, args.Effect());
  else
    AppendLevel(chain, StageKind::kGain, g, args.Effect());
}

// norm [dB-level]: gain -n.
void Norm(Arguments& args, Chain& chain) {
  double dB = 0;
  std::string text = "0";
  if (args.NumericNext()) {
    text = args.Peek();
    dB = args.Number("level");
  }
  AppendLevel(chain, StageKind::kNormalise, AmplitudeOf(args, dB, text), args.Effect());
}

bool IsPrefixOf(const std::string& word, const std::string& full) {
  if (word.empty() || word.size() > full.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(full[i])))
      return false;
  return true;
}

// vol gain [amplitude|power|dB]; the type may follow the number directly
// (vol 10dB). The limiter (a third argument) is refused.
void Vol(Arguments& args, Chain& chain) {
  const std::string word = args.Next("gain");
  std::size_t split = word.size();
  while (split > 0 && std::isalpha(static_cast<unsigned char>(word[split - 1]))) --split;
  const std::string numberText = word.substr(0, split);
  std::string type = word.substr(split);
  const double g = args.NumberFrom(numberText, "gain");
  if (type.empty() && args.More() && !LooksNumeric(args.Peek()) &&
      (IsPrefixOf(args.Peek(), "amplitude") || IsPrefixOf(args.Peek(), "power") || IsPrefixOf(args.Peek(), "dB")))
    type = args.Next("type");
  double factor = g;
  if (type.empty() || IsPrefixOf(type, "amplitude")) {
    factor = g;
  } else if (IsPrefixOf(type, "power")) {
    factor = std::copysign(std::sqrt(std::fabs(g)), g);
  } else if (IsPrefixOf(type, "dB")) {
    factor = AmplitudeOf(args, g, numberText);
  } else {
    args.Fail("unknown type '" + type + "' (amplitude, power or dB)");
  }
  if (args.NumericNext()) args.Fail("the limiter ('" + args.Peek() + "') is not supported");
  AppendLevel(chain, StageKind::kGain, factor, args.Effect());
}

// A channel number of a remix in-spec, 1 to `channels`.
int ChannelNumber(const Arguments& args, const std::string& text, int channels) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || !std::isdigit(static_cast<unsigned char>(text[0])))
    args.Fail("malformed channel '" + text + "'");
  if (v < 1 || v > channels)
    args.Fail("there is no input channel " + text + " (" + std::to_string(channels) + " channels)");
  return static_cast<int>(v);
}

// remix [-a|-m|-p] out-spec...: out-spec = in-spec{,in-spec} | 0,
// in-spec = [in-chan][-[in-chan2]][vol-spec], vol-spec = p|i|v[volume].
void Remix(Arguments& args, Chain& chain) {
  enum { kAutomatic, kManual, kPower } mode = kAutomatic;
  bool keepAutomatic = false;
  const int channels = chain.outChannels;
  std::vector<std::vector<double>> mix;
  while (args.More()) {
    const std::string spec = args.Peek();
    if (spec == "-a" || spec == "-m" || spec == "-p") {
      if (!mix.empty()) args.Fail("option " + spec + " must come before the channels");
      if (spec == "-m") mode = kManual;
      if (spec == "-p") mode = kPower;
      if (spec == "-a") keepAutomatic = true;
      args.Skip();
      continue;
    }
    // A spec is made of channel numbers, '-', ',', and volumes; anything
    // else is the next effect.
    if (spec.empty() || !(std::isdigit(static_cast<unsigned char>(spec[0])) || spec[0] == '-' || spec[0] == ',' ||
                          spec[0] == 'v' || spec[0] == 'p' || spec[0] == 'i'))
      break;
    if (spec.size() > 1 && std::isalpha(static_cast<unsigned char>(spec[0])) &&
        std::isalpha(static_cast<unsigned char>(spec[1])))
      break;  // a word such as "vol" or "power" is an effect's name
    args.Skip();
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
        if (range.empty()) args.Fail("malformed channel list '" + spec + "'");
        double volume = 1.0;
        bool hasVolume = v != std::string::npos;
        if (hasVolume) {
          const char letter = in[v];
          const std::string amount = in.substr(v + 1);
          double x = amount.empty() ? (letter == 'v' ? 1.0 : 0.0) : args.NumberFrom(amount, "volume");
          volume = letter == 'v' ? x : std::pow(10.0, x / 20);
          if (!std::isfinite(volume)) args.Fail("volume '" + amount + "' is out of range");
          if (letter == 'i') volume = -volume;
          anyVolume = true;
        }
        int first = 1, last = channels;
        std::size_t dash = range.find('-');
        if (dash == std::string::npos) {
          first = last = ChannelNumber(args, range, channels);
        } else {
          if (dash > 0) first = ChannelNumber(args, range.substr(0, dash), channels);
          if (dash + 1 < range.size()) last = ChannelNumber(args, range.substr(dash + 1), channels);
          if (first > last) args.Fail("empty range of channels '" + range + "'");
        }
        for (int c = first; c <= last; ++c) {
          row[static_cast<std::size_t>(c - 1)] += volume;
          if (hasVolume) fixed[static_cast<std::size_t>(c - 1)] = true;
          ++inputs;
        }
      }
      // sox's automatic scaling: 1/n (1/sqrt(n) with -p) for each of the n
      // inputs without a volume of their own, unless the arguments give any
      // volume (and -a does not keep the scaling) or -m turns it off.
      if (mode != kManual && inputs > 1 && (!anyVolume || keepAutomatic)) {
        double scale = mode == kPower ? 1 / std::sqrt(static_cast<double>(inputs)) : 1.0 / inputs;
        for (std::size_t c = 0; c < row.size(); ++c)
          if (!fixed[c]) row[c] *= scale;
      }
    }
    mix.push_back(row);
  }
  if (mix.empty()) args.Fail("missing output channels (e.g. remix 1 2, remix 1,2 or remix -)");
  Stage s;
  s.kind = StageKind::kRemix;
  s.mix = mix;
  s.effect = args.Effect();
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

bool ParseLevelEffect(Arguments& args, Chain& chain) {
  const std::string& name = args.Effect();
  if (name == "gain")
    Gain(args, chain);
  else if (name == "vol")
    Vol(args, chain);
  else if (name == "norm")
    Norm(args, chain);
  else if (name == "remix")
    Remix(args, chain);
  else if (name == "dither") {
    if (args.More() && args.Peek().size() > 1 && args.Peek()[0] == '-' && !LooksNumeric(args.Peek()))
      args.Fail("option " + args.Peek() + " is not supported (TPDF dither only)");
    if (args.More()) args.Fail("must be the last effect");
    chain.dither = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace nuvsfilter
