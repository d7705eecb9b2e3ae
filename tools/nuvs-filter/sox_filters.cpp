// SPDX-License-Identifier: BSD-3-Clause
#include "sox_filters.h"

#include <cmath>
#include <cstring>

#include "sections.h"

namespace nuvsfilter {

namespace {

const double kPi = 3.14159265358979323846;

// kHz serves both the h and the k suffix, as ReadWidth scales k to Hz.
enum class Width { kQ, kOctaves, kHz, kSlope };

struct WidthSpec {
  Width type;
  double value;
  std::string text;  // as given, for messages; empty for a default
};

// Parse picks a reader by the effect's name; the reader takes its words in order, works out b0,
// b1, b2, a0, a1, a2 and hands them to AddDesigned. a0 need not be 1.
class SoxFilter : FilterEffect {
 public:
  using FilterEffect::FilterEffect;

  // false for an effect of another family.
  bool Parse() {
    const std::string& n = Name();
    if (n == "biquad") {
      double c[6];
      const char* names[6] = {"b0", "b1", "b2", "a0", "a1", "a2"};
      for (int i = 0; i < 6; ++i) c[i] = args_.Number(names[i]);
      // The one effect whose coefficients come from the user, so the only one here that
      // allowUnstable applies to.
      AddGiven(args_, chain_, c, "", o_.allowUnstable);
    } else if (n == "lowpass" || n == "highpass") {
      PassFilter(n == "lowpass");
    } else if (n == "bandpass" || n == "bandreject" || n == "allpass") {
      BandFilter();
    } else if (n == "band") {
      Band();
    } else if (n == "equalizer") {
      Equalizer();
    } else if (n == "bass" || n == "treble") {
      Shelf(n == "bass");
    } else if (n == "riaa") {
      Riaa();
    } else if (n == "deemph") {
      Deemph();
    } else {
      // No argument has been consumed at this point.
      return false;
    }
    return true;
  }

 private:
  // units: the letters allowed, the default first.
  WidthSpec ReadWidth(const char* units) {
    std::string t = args_.Next("width");
    double v;
    char unit;
    switch (ParseWithUnit(t, units, v, unit)) {
      case Parsed::kMalformed: Fail("malformed width '" + t + "'");
      case Parsed::kOutOfRange: Fail("width '" + t + "' is out of range");
      case Parsed::kOk: break;
    }
    // Alpha and Band divide by the width, so zero cannot pass; NaN is refused as well.
    if (!(v > 0)) Fail("width must be above 0");
    // A bare number means what the effect lists first: 2 is a Q of 2 for equalizer, 2 Hz for
    // bandpass and a slope of 2 for bass.
    if (unit == 0) unit = units[0];
    switch (unit) {
      case 'q': return {Width::kQ, v, t};
      case 'o': return {Width::kOctaves, v, t};
      case 'h': return {Width::kHz, v, t};
      case 'k': return {Width::kHz, v * 1000, t};
      default: return {Width::kSlope, v, t};
    }
  }

  // The bandwidth term of the second-order designs.
  double Alpha(double w0, double f0, const WidthSpec& w, double A = 1) const {
    // Each unit is brought to sin(w0) / (2 Q). In Hz, Q is f0 over the width: 100 Hz at 1000 Hz is
    // a Q of 10.
    switch (w.type) {
      case Width::kQ: return std::sin(w0) / (2 * w.value);
      case Width::kOctaves: return std::sin(w0) * std::sinh(std::log(2.0) / 2 * w.value * w0 / std::sin(w0));
      case Width::kHz: return std::sin(w0) / (2 * f0 / w.value);
      case Width::kSlope: break;
    }
    // A steeper slope could make the square root's argument negative: with A = 10 and a slope of 2
    // it would be 10.1 * -0.5 + 2 = -3.05.
    if (w.value > 1) Fail("slope must be at most 1");
    return std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / w.value - 1) + 2);
  }

  void PassFilter(bool low) {
    int poles = 2;
    if (args_.More() && (args_.Peek() == "-1" || args_.Peek() == "-2")) poles = args_.Next("poles") == "-1" ? 1 : 2;
    // Copied before ReadFrequency consumes the word, to be quoted if the design is refused.
    std::string ftext = args_.More() ? args_.Peek() : "";
    double f = ReadFrequency(args_, Rate());
    double w0 = 2 * kPi * f / Rate();
    if (poles == 1) {
      if (args_.NumericNext()) Fail("a single-pole filter takes no width");
      // The pole lies at exp(-w0): 1000 Hz at a rate of 48000 gives w0 = 0.1309 and a pole near
      // 0.877. The low-pass b0 of 1 + a1 then makes the gain at 0 Hz exactly 1.
      double a1 = -std::exp(-w0);
      if (low) {
        const double c[6] = {1 + a1, 0, 0, 1, a1, 0};
        AddDesigned(args_, chain_, c, Quoted("frequency", ftext));
      } else {
        // The zero at z = 1 blocks 0 Hz, and the halves add up to a gain of 1 at the Nyquist
        // frequency.
        const double c[6] = {(1 - a1) / 2, -((1 - a1) / 2), 0, 1, a1, 0};
        AddDesigned(args_, chain_, c, Quoted("frequency", ftext));
      }
      return;
    }
    // The default is a Butterworth response. Its empty text makes a refusal blame the frequency,
    // as no width was typed.
    WidthSpec w{Width::kQ, std::sqrt(0.5), ""};
    if (args_.NumericNext()) w = ReadWidth("qohk");
    double a = Alpha(w0, f, w), c = std::cos(w0);
    std::string culprit = w.text.empty() ? Quoted("frequency", ftext) : Quoted("width", w.text);
    if (low) {
      const double s[6] = {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a};
      AddDesigned(args_, chain_, s, culprit);
    } else {
      const double s[6] = {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a};
      AddDesigned(args_, chain_, s, culprit);
    }
  }

  void BandFilter() {
    bool skirt = false;
    if (Name() == "bandpass" && args_.More() && args_.Peek() == "-c") {
      skirt = true;
      args_.Skip();
    }
    double f = ReadFrequency(args_, Rate());
    WidthSpec w = ReadWidth("hkqo");
    double w0 = 2 * kPi * f / Rate(), a = Alpha(w0, f, w), c = std::cos(w0);
    const std::string culprit = Quoted("width", w.text);
    if (Name() == "bandpass") {
      // The gain at f is b0 / a: 1 by default, but Q with -c, so a Q of 2 peaks at 2.
      double b0 = skirt ? std::sin(w0) / 2 : a;
      const double s[6] = {b0, 0, -b0, 1 + a, -2 * c, 1 - a};
      AddDesigned(args_, chain_, s, culprit);
    } else if (Name() == "bandreject") {
      // The numerator's zeros sit on the unit circle at w0, which nulls f completely.
      const double s[6] = {1, -2 * c, 1, 1 + a, -2 * c, 1 - a};
      AddDesigned(args_, chain_, s, culprit);
    } else {
      // The numerator is the denominator reversed, so the gain is 1 at every frequency and only
      // the phase changes.
      const double s[6] = {1 - a, -2 * c, 1 + a, 1 + a, -2 * c, 1 - a};
      AddDesigned(args_, chain_, s, culprit);
    }
  }

  // sox's band: a resonator with poles at radius sqrt(c), c = exp(-2 pi
  // bw / rate), and a gain for pitched sounds or, with -n, for noise.
  void Band() {
    bool noise = false;
    if (args_.More() && args_.Peek() == "-n") {
      noise = true;
      args_.Skip();
    }
    double f = ReadFrequency(args_, Rate());
    double bw = f / 2;
    std::string culprit = "frequency";
    if (args_.NumericNext()) {
      WidthSpec w = ReadWidth("hkqo");
      culprit = Quoted("width", w.text);
      switch (w.type) {
        case Width::kQ: bw = f / w.value; break;
        case Width::kHz: bw = w.value; break;
        // Octaves, the only other unit allowed above. The band is centred on f by ratio: one
        // octave at 1000 Hz runs from about 707 to 1414, so bw is about 707.
        default: bw = f * (std::pow(2.0, w.value) - 1) * std::pow(2.0, -0.5 * w.value); break;
      }
    }
    double w0 = 2 * kPi * f / Rate();
    double c = std::exp(-2 * kPi * bw / Rate());
    // The factor 4c / (1 + c), rather than 2 sqrt(c), puts the peak of the response at f itself
    // and not slightly beside it.
    double a1 = -4 * c / (1 + c) * std::cos(w0);
    // With -n, white noise keeps its power through the filter; otherwise a sine at f keeps its
    // level. A bandwidth so small that c rounds to 1 makes b0 zero, which AddDesigned refuses.
    double b0 = noise ? std::sqrt(((1 + c) * (1 + c) - a1 * a1) * (1 - c) / (1 + c))
                      : std::sqrt(1 - a1 * a1 / (4 * c)) * (1 - c);
    const double s[6] = {b0, 0, 0, 1, a1, c};
    AddDesigned(args_, chain_, s, culprit);
  }

  void Equalizer() {
    double f = ReadFrequency(args_, Rate());
    WidthSpec w = ReadWidth("qohk");
    std::string gtext = args_.More() ? args_.Peek() : "";
    double gain = args_.Number("gain");
    double w0 = 2 * kPi * f / Rate(), a = Alpha(w0, f, w);
    // The gain at f is A squared, hence the division by 40 below: 20 dB gives A = 3.162 and a gain
    // of 10.
    auto design = [&](double A, double* s) {
      const double t[6] = {1 + a * A, -2 * std::cos(w0), 1 - a * A, 1 + a / A, -2 * std::cos(w0), 1 - a / A};
      std::memcpy(s, t, sizeof t);
    };
    double s[6], plain[6];
    design(std::pow(10.0, gain / 40), s);
    // The same section at 0 dB, never added: if it is finite, the gain is blamed for a refusal,
    // otherwise the width.
    design(1.0, plain);
    AddDesigned(args_, chain_, s, FiniteSection(plain) ? Quoted("gain", gtext) : Quoted("width", w.text));
  }

  void Shelf(bool bass) {
    std::string gtext = args_.More() ? args_.Peek() : "";
    double gain = args_.Number("gain");
    double f = bass ? 100 : 3000;
    WidthSpec w{Width::kSlope, 0.5, ""};
    std::string ftext;
    if (args_.NumericNext()) {
      ftext = args_.Peek();
      f = ReadFrequency(args_, Rate());
      if (args_.NumericNext()) w = ReadWidth("shkqo");
    } else {
      // The default needs the check too: at a rate of 6000, treble's 3000 Hz is the Nyquist
      // frequency and fails.
      CheckFrequency(args_, f, Show(f), Rate());
    }
    ShelfSection(bass, gain, f, w, gtext, ftext);
  }

  void ShelfSection(bool bass, double gain, double f, const WidthSpec& w, const std::string& gtext,
                    const std::string& ftext) {
    double w0 = 2 * kPi * f / Rate();
    auto design = [&](double A, double* out) {
      // Alpha is worked out again for each A, because a width given as a slope depends on it.
      double a = Alpha(w0, f, w, A), c = std::cos(w0), s = 2 * std::sqrt(A) * a;
      if (bass) {
        // The gain is A squared at 0 Hz and 1 at the Nyquist frequency.
        const double t[6] = {A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c),
                             A * ((A + 1) - (A - 1) * c - s), (A + 1) + (A - 1) * c + s,
                             -2 * ((A - 1) + (A + 1) * c),    (A + 1) + (A - 1) * c - s};
        std::memcpy(out, t, sizeof t);
      } else {
        // The bass shelf with the sign of c turned: the gain is 1 at 0 Hz and A squared at the
        // Nyquist frequency.
        const double t[6] = {A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
                             A * ((A + 1) + (A - 1) * c - s), (A + 1) - (A - 1) * c + s,
                             2 * ((A - 1) - (A + 1) * c),     (A + 1) - (A - 1) * c - s};
        std::memcpy(out, t, sizeof t);
      }
    };
    double s[6], plain[6];
    design(std::pow(10.0, gain / 40), s);
    design(1.0, plain);
    std::string other = !w.text.empty() ? Quoted("width", w.text) : Quoted("frequency", ftext);
    AddDesigned(args_, chain_, s, FiniteSection(plain) && !gtext.empty() ? Quoted("gain", gtext) : other);
  }

  // sox's CD de-emphasis (50 us and 15 us time constants): a treble shelf
  // tuned for each of the two rates.
  void Deemph() {
    // The text is not empty so that a refusal has something to name, as no gain or frequency text
    // is passed on.
    WidthSpec w{Width::kSlope, 0, "slope"};
    if (Rate() == 44100) {
      w.value = 0.4845;
      ShelfSection(false, -9.477, 5283, w, "", "");
    } else if (Rate() == 48000) {
      w.value = 0.479;
      ShelfSection(false, -9.62, 5356, w, "", "");
    } else {
      Fail("the sampling rate must be 44100 or 48000 Hz, not " + Show(Rate()));
    }
  }

  // sox's RIAA playback curve: the poles and zeros it gives for each rate,
  // scaled to a gain of 1 at 1 kHz.
  void Riaa() {
    struct Roots {
      double rate, zeros[2], poles[2];
    };
    const Roots table[] = {{44100, {-0.2014898, 0.9233820}, {0.7083149, 0.9924091}},
                           {48000, {-0.1766069, 0.9321590}, {0.7396325, 0.9931330}},
                           {88200, {-0.1168735, 0.9648312}, {0.8590646, 0.9964002}},
                           {96000, {-0.1141486, 0.9676817}, {0.8699137, 0.9966946}}};
    for (const Roots& r : table) {
      if (r.rate != Rate()) continue;
      // Each pair of roots is multiplied out: the middle coefficient is minus their sum, the last
      // their product. For the zeros at 44100, b1 is -0.7218922.
      double s[6] = {1, -(r.zeros[0] + r.zeros[1]), r.zeros[0] * r.zeros[1],
                     1, -(r.poles[0] + r.poles[1]), r.poles[0] * r.poles[1]};
      double y = 2 * kPi * 1000 / Rate();
      // Numerator and denominator are evaluated at 1 kHz on the unit circle, in real and imaginary
      // parts.
      double bRe = s[0] + s[1] * std::cos(-y) + s[2] * std::cos(-2 * y);
      double aRe = s[3] + s[4] * std::cos(-y) + s[5] * std::cos(-2 * y);
      double bIm = s[1] * std::sin(-y) + s[2] * std::sin(-2 * y);
      double aIm = s[4] * std::sin(-y) + s[5] * std::sin(-2 * y);
      double g = 1 / std::sqrt((bRe * bRe + bIm * bIm) / (aRe * aRe + aIm * aIm));
      // Only the numerator is scaled, which leaves the poles where they are.
      for (int i = 0; i < 3; ++i) s[i] *= g;
      AddDesigned(args_, chain_, s, "the sampling rate");
      return;
    }
    Fail("the sampling rate must be 44100, 48000, 88200 or 96000 Hz, not " + Show(Rate()));
  }
};

}  // namespace

bool ParseSoxFilter(Arguments& args, Chain& chain, const EffectOptions& options) {
  return SoxFilter(args, chain, options).Parse();
}

}  // namespace nuvsfilter
