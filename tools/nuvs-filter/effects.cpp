// SPDX-License-Identifier: BSD-3-Clause
#include "effects.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "arguments.h"
#include "butter.h"
#include "levels.h"
#include "stability.h"

namespace nuvsfilter {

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

namespace {

const double kPi = 3.14159265358979323846;

// The highest Butterworth order: beyond it the design's gain, a product of
// as many factors as poles, over- or underflows a double at some band edges
// (at order 80 and 48 kHz, a band of 1000 to 1001 Hz already gives b0 = 0),
// and its poles crowd the unit circle.
const int kMaxButterOrder = 64;

// A number with an optional one-letter unit from `units`; unit gets the
// letter, or 0 without one.
Parsed ParseWithUnit(const std::string& text, const char* units, double& value, char& unit) {
  unit = 0;
  if (!text.empty() && std::strchr(units, text.back())) {
    unit = text.back();
    return ParseNumber(text.substr(0, text.size() - 1), value);
  }
  return ParseNumber(text, value);
}

enum class Width { kQ, kOctaves, kHz, kSlope };

struct WidthSpec {
  Width type;
  double value;
  std::string text;  // as given, for messages; empty for a default
};

class Parser {
 public:
  Parser(const std::vector<std::string>& args, const EffectOptions& o) : args_(args), o_(o) {
    chain_.inChannels = chain_.outChannels = o.channels;
  }

  Chain Run() {
    if (!args_.More()) throw EffectError("no effect given (see --help)");
    while (args_.NextEffect())
      if (!ParseLevelEffect(args_, chain_)) Filter();
    return std::move(chain_);
  }

 private:
  Arguments args_;
  EffectOptions o_;
  Chain chain_;

  [[noreturn]] void Fail(const std::string& what) const { args_.Fail(what); }
  const std::string& Name() const { return args_.Effect(); }
  double Rate() const { return o_.rate; }

  void CheckFrequency(double f, const std::string& text) const {
    if (!(f > 0)) Fail("frequency must be above 0 Hz");
    if (f >= Rate() / 2)
      Fail("frequency " + text + " is at or above the Nyquist frequency (" + Show(Rate() / 2) + " Hz)");
  }

  double FrequencyFrom(const std::string& t) const {
    double v;
    char unit;
    switch (ParseWithUnit(t, "k", v, unit)) {
      case Parsed::kMalformed: Fail("malformed frequency '" + t + "'");
      case Parsed::kOutOfRange: Fail("frequency '" + t + "' is out of range");
      case Parsed::kOk: break;
    }
    if (unit == 'k') v *= 1000;
    CheckFrequency(v, t);
    return v;
  }

  double Frequency() { return FrequencyFrom(args_.Next("frequency")); }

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
    if (!(v > 0)) Fail("width must be above 0");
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
    switch (w.type) {
      case Width::kQ: return std::sin(w0) / (2 * w.value);
      case Width::kOctaves: return std::sin(w0) * std::sinh(std::log(2.0) / 2 * w.value * w0 / std::sin(w0));
      case Width::kHz: return std::sin(w0) / (2 * f0 / w.value);
      case Width::kSlope: break;
    }
    if (w.value > 1) Fail("slope must be at most 1");
    return std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / w.value - 1) + 2);
  }

  static bool Finite(const double c[6]) {
    for (int i = 0; i < 6; ++i)
      if (!std::isfinite(c[i])) return false;
    return true;
  }

  static double PoleRadius(const double c[6], bool& stable) {
    PoleCheck p = CheckPoles({c[3], c[4], c[5]});
    stable = p.stable;
    return p.radius;
  }

  // A section of a design from arguments: refused, naming `culprit` (the
  // argument that drove it there), when rounding or overflow left it with
  // coefficients that are not finite, no numerator or a pole on or outside
  // the unit circle; a design from sane arguments has none of these.
  void Designed(const double c[6], const std::string& culprit) {
    if (!Finite(c) || c[3] == 0.0 || (c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0))
      Fail(culprit + " is out of range: the filter's coefficients overflow or vanish");
    bool stable;
    double r = PoleRadius(c, stable);
    if (!stable) Fail(culprit + " is out of range: it puts a pole at radius " + Show(r));
    AppendSection(chain_.stages, c, Name());
    chain_.exactCopy = false;
  }

  // A section given by the user: its poles must be inside the unit circle
  // unless --allow-unstable.
  void Given(const double c[6], const std::string& where) {
    if (c[3] == 0.0) Fail(where + "a0 must not be 0");
    bool stable;
    double r = PoleRadius(c, stable);
    if (!stable && !o_.allowUnstable) Unstable(where, r);
    AppendSection(chain_.stages, c, Name());
    chain_.exactCopy = false;
  }

  [[noreturn]] void Unstable(const std::string& where, double radius) const {
    std::string r = std::isnan(radius) ? "on or outside the unit circle" : "of radius " + Show(radius);
    Fail(where + "a pole " + r + ": the filter is unstable (--allow-unstable runs it anyway)");
  }

  static std::string Quoted(const std::string& what, const std::string& text) {
    return what + " '" + text + "'";
  }

  void Filter() {
    const std::string& n = Name();
    if (n == "biquad") {
      double c[6];
      const char* names[6] = {"b0", "b1", "b2", "a0", "a1", "a2"};
      for (int i = 0; i < 6; ++i) c[i] = args_.Number(names[i]);
      Given(c, "");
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
    } else if (n == "sos") {
      SosFile(args_.Next("FILE"));
    } else if (n == "tf") {
      TfFile(args_.Next("FILE"));
    } else if (n == "butter") {
      Butter();
    } else if (n.size() > 1 && n[0] == '-' && !LooksNumeric(n)) {
      throw EffectError("unknown option '" + n + "' among the effects (options go before them)");
    } else {
      throw EffectError("unknown effect '" + n + "' (see --help)");
    }
  }

  void PassFilter(bool low) {
    int poles = 2;
    if (args_.More() && (args_.Peek() == "-1" || args_.Peek() == "-2")) poles = args_.Next("poles") == "-1" ? 1 : 2;
    std::string ftext = args_.More() ? args_.Peek() : "";
    double f = Frequency();
    double w0 = 2 * kPi * f / Rate();
    if (poles == 1) {
      if (args_.NumericNext()) Fail("a single-pole filter takes no width");
      double a1 = -std::exp(-w0);
      if (low) {
        const double c[6] = {1 + a1, 0, 0, 1, a1, 0};
        Designed(c, Quoted("frequency", ftext));
      } else {
        const double c[6] = {(1 - a1) / 2, -((1 - a1) / 2), 0, 1, a1, 0};
        Designed(c, Quoted("frequency", ftext));
      }
      return;
    }
    WidthSpec w{Width::kQ, std::sqrt(0.5), ""};
    if (args_.NumericNext()) w = ReadWidth("qohk");
    double a = Alpha(w0, f, w), c = std::cos(w0);
    std::string culprit = w.text.empty() ? Quoted("frequency", ftext) : Quoted("width", w.text);
    if (low) {
      const double s[6] = {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a};
      Designed(s, culprit);
    } else {
      const double s[6] = {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a};
      Designed(s, culprit);
    }
  }

  void BandFilter() {
    bool skirt = false;
    if (Name() == "bandpass" && args_.More() && args_.Peek() == "-c") {
      skirt = true;
      args_.Skip();
    }
    double f = Frequency();
    WidthSpec w = ReadWidth("hkqo");
    double w0 = 2 * kPi * f / Rate(), a = Alpha(w0, f, w), c = std::cos(w0);
    const std::string culprit = Quoted("width", w.text);
    if (Name() == "bandpass") {
      double b0 = skirt ? std::sin(w0) / 2 : a;
      const double s[6] = {b0, 0, -b0, 1 + a, -2 * c, 1 - a};
      Designed(s, culprit);
    } else if (Name() == "bandreject") {
      const double s[6] = {1, -2 * c, 1, 1 + a, -2 * c, 1 - a};
      Designed(s, culprit);
    } else {
      const double s[6] = {1 - a, -2 * c, 1 + a, 1 + a, -2 * c, 1 - a};
      Designed(s, culprit);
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
    double f = Frequency();
    double bw = f / 2;
    std::string culprit = "frequency";
    if (args_.NumericNext()) {
      WidthSpec w = ReadWidth("hkqo");
      culprit = Quoted("width", w.text);
      switch (w.type) {
        case Width::kQ: bw = f / w.value; break;
        case Width::kHz: bw = w.value; break;
        default: bw = f * (std::pow(2.0, w.value) - 1) * std::pow(2.0, -0.5 * w.value); break;
      }
    }
    double w0 = 2 * kPi * f / Rate();
    double c = std::exp(-2 * kPi * bw / Rate());
    double a1 = -4 * c / (1 + c) * std::cos(w0);
    double b0 = noise ? std::sqrt(((1 + c) * (1 + c) - a1 * a1) * (1 - c) / (1 + c))
                      : std::sqrt(1 - a1 * a1 / (4 * c)) * (1 - c);
    const double s[6] = {b0, 0, 0, 1, a1, c};
    Designed(s, culprit);
  }

  void Equalizer() {
    double f = Frequency();
    WidthSpec w = ReadWidth("qohk");
    std::string gtext = args_.More() ? args_.Peek() : "";
    double gain = args_.Number("gain");
    double w0 = 2 * kPi * f / Rate(), a = Alpha(w0, f, w);
    auto design = [&](double A, double* s) {
      const double t[6] = {1 + a * A, -2 * std::cos(w0), 1 - a * A, 1 + a / A, -2 * std::cos(w0), 1 - a / A};
      std::memcpy(s, t, sizeof t);
    };
    double s[6], plain[6];
    design(std::pow(10.0, gain / 40), s);
    design(1.0, plain);
    Designed(s, Finite(plain) ? Quoted("gain", gtext) : Quoted("width", w.text));
  }

  void Shelf(bool bass) {
    std::string gtext = args_.More() ? args_.Peek() : "";
    double gain = args_.Number("gain");
    double f = bass ? 100 : 3000;
    WidthSpec w{Width::kSlope, 0.5, ""};
    std::string ftext;
    if (args_.NumericNext()) {
      ftext = args_.Peek();
      f = Frequency();
      if (args_.NumericNext()) w = ReadWidth("shkqo");
    } else {
      CheckFrequency(f, Show(f));
    }
    ShelfSection(bass, gain, f, w, gtext, ftext);
  }

  void ShelfSection(bool bass, double gain, double f, const WidthSpec& w, const std::string& gtext,
                    const std::string& ftext) {
    double w0 = 2 * kPi * f / Rate();
    auto design = [&](double A, double* out) {
      double a = Alpha(w0, f, w, A), c = std::cos(w0), s = 2 * std::sqrt(A) * a;
      if (bass) {
        const double t[6] = {A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c),
                             A * ((A + 1) - (A - 1) * c - s), (A + 1) + (A - 1) * c + s,
                             -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s};
        std::memcpy(out, t, sizeof t);
      } else {
        const double t[6] = {A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
                             A * ((A + 1) + (A - 1) * c - s), (A + 1) - (A - 1) * c + s,
                             2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s};
        std::memcpy(out, t, sizeof t);
      }
    };
    double s[6], plain[6];
    design(std::pow(10.0, gain / 40), s);
    design(1.0, plain);
    std::string other = !w.text.empty() ? Quoted("width", w.text) : Quoted("frequency", ftext);
    Designed(s, Finite(plain) && !gtext.empty() ? Quoted("gain", gtext) : other);
  }

  // sox's CD de-emphasis (50 us and 15 us time constants): a treble shelf
  // tuned for each of the two rates.
  void Deemph() {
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
      double s[6] = {1, -(r.zeros[0] + r.zeros[1]), r.zeros[0] * r.zeros[1],
                     1, -(r.poles[0] + r.poles[1]), r.poles[0] * r.poles[1]};
      double y = 2 * kPi * 1000 / Rate();
      double bRe = s[0] + s[1] * std::cos(-y) + s[2] * std::cos(-2 * y);
      double aRe = s[3] + s[4] * std::cos(-y) + s[5] * std::cos(-2 * y);
      double bIm = s[1] * std::sin(-y) + s[2] * std::sin(-2 * y);
      double aIm = s[4] * std::sin(-y) + s[5] * std::sin(-2 * y);
      double g = 1 / std::sqrt((bRe * bRe + bIm * bIm) / (aRe * aRe + aIm * aIm));
      for (int i = 0; i < 3; ++i) s[i] *= g;
      Designed(s, "the sampling rate");
      return;
    }
    Fail("the sampling rate must be 44100, 48000, 88200 or 96000 Hz, not " + Show(Rate()));
  }

  // The rows of numbers of a coefficient file: blanks and commas separate,
  // '#' starts a comment, empty lines are skipped.
  std::vector<std::vector<double>> ReadRows(const std::string& path) const {
    std::ifstream in(path);
    if (!in) Fail("cannot open '" + path + "': " + std::strerror(errno));
    std::vector<std::vector<double>> rows;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      line = line.substr(0, line.find('#'));
      for (char& ch : line)
        if (ch == ',') ch = ' ';
      std::istringstream fields(line);
      std::vector<double> row;
      std::string t;
      while (fields >> t) {
        double v;
        Parsed p = ParseNumber(t, v);
        if (p == Parsed::kMalformed) Fail(path + ":" + std::to_string(lineNo) + ": malformed number '" + t + "'");
        if (p == Parsed::kOutOfRange) Fail(path + ":" + std::to_string(lineNo) + ": number '" + t + "' is out of range");
        row.push_back(v);
      }
      if (!row.empty()) rows.push_back(row);
    }
    if (in.bad()) Fail("cannot read '" + path + "'");
    return rows;
  }

  void SosFile(const std::string& path) {
    auto rows = ReadRows(path);
    if (rows.empty()) Fail(path + ": no sections");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string where = path + ": section " + std::to_string(i + 1) + ": ";
      if (rows[i].size() != 6) Fail(where + std::to_string(rows[i].size()) + " values, not 6");
      Given(rows[i].data(), where);
    }
  }

  void TfFile(const std::string& path) {
    auto rows = ReadRows(path);
    if (rows.size() != 2)
      Fail(path + ": " + std::to_string(rows.size()) + " lines of coefficients, not 2 (b, then a)");
    std::vector<double> b = rows[0], a = rows[1];
    if (a[0] == 0.0) Fail(path + ": a0 must not be 0");
    // A lone b0 and a0 is a gain: one delay with zero taps carries it.
    std::size_t n = std::max<std::size_t>(std::max(b.size(), a.size()), 2);
    if (n - 1 > 6882907) Fail(path + ": order too high");
    b.resize(n, 0.0);
    a.resize(n, 0.0);
    if (!o_.allowUnstable) {
      PoleCheck p = CheckPoles(a);
      if (!p.decided)
        Fail(path + ": the stability of an order-" + std::to_string(n - 1) +
             " filter whose poles are bounded only by radius " + Show(p.radius) +
             " is not checked above order " + std::to_string(kMaxCheckedOrder) +
             " (--allow-unstable runs it unchecked)");
      if (!p.stable) Unstable(path + ": ", p.radius);
    }
    Stage st;
    st.kind = StageKind::kDirect;
    st.order = static_cast<int>(n - 1);
    st.taps = b;
    st.taps.insert(st.taps.end(), a.begin(), a.end());
    st.effect = Name();
    chain_.stages.push_back(std::move(st));
    chain_.exactCopy = false;
  }

  void Butter() {
    std::string t = args_.Next("type (lowpass, highpass, bandpass or bandstop)");
    BandType type;
    if (t == "lowpass")
      type = BandType::kLowpass;
    else if (t == "highpass")
      type = BandType::kHighpass;
    else if (t == "bandpass")
      type = BandType::kBandpass;
    else if (t == "bandstop")
      type = BandType::kBandstop;
    else
      Fail("unknown type '" + t + "' (lowpass, highpass, bandpass or bandstop)");
    std::string o = args_.Next("ORDER");
    char* end = nullptr;
    errno = 0;
    long order = std::strtol(o.c_str(), &end, 10);
    if (o.empty() || *end != 0) Fail("malformed ORDER '" + o + "'");
    if (order < 1) Fail("ORDER must be at least 1");
    if (order > kMaxButterOrder || errno == ERANGE)
      Fail("ORDER " + o + " is too high: at most " + std::to_string(kMaxButterOrder) +
           ", beyond which the design's gain over- or underflows double precision");
    double f1 = Frequency(), f2 = f1;
    if (type == BandType::kBandpass || type == BandType::kBandstop) {
      f2 = FrequencyFrom(args_.Next("FREQ2"));
      if (!(f1 < f2)) Fail("FREQ must be below FREQ2");
    } else if (args_.NumericNext()) {
      Fail("a " + t + " takes one frequency");
    }
    for (const Sos& s : ButterSos(type, static_cast<int>(order), f1, f2, Rate()))
      Designed(s.data(), "ORDER " + o + " at these frequencies");
  }
};

}  // namespace

Chain ParseEffects(const std::vector<std::string>& args, const EffectOptions& options) {
  return Parser(args, options).Run();
}

}  // namespace nuvsfilter
