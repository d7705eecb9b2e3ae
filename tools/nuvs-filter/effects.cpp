// SPDX-License-Identifier: BSD-3-Clause
#include "effects.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "butter.h"

namespace nuvsfilter {

// Turns the words after the options into a chain of filter stages for a given sampling rate. A
// parser walks the words once from left to right: each round takes an effect name, then that
// effect's readers consume its arguments from the same cursor. The designs compute six
// coefficients and hand them to one helper, which extends the current cascade, while a direct-form
// filter becomes a stage of its own. Errors leave as UsageError, so a caller never receives a
// half-built chain. The help text must be kept in step with the names, units and defaults the
// parser accepts.
const char* const kEffectsHelp =
    "Effects (frequencies in Hz, or kHz with a k suffix; widths as Q (q), octaves (o),\n"
    "Hz (h) or kHz (k), the default first in each list; gains in dB):\n"
    "  biquad b0 b1 b2 a0 a1 a2             one section\n"
    "  lowpass|highpass [-1|-2] freq [width[q|o|h|k]]\n"
    "                                       one pole (-1) or two (-2, the default;\n"
    "                                       width Q = 0.707)\n"
    "  bandpass [-c] freq width[h|k|q|o]    -c: constant skirt gain (peak gain Q)\n"
    "  bandreject freq width[h|k|q|o]\n"
    "  allpass freq width[h|k|q|o]\n"
    "  equalizer freq width[q|o|h|k] gain   peaking\n"
    "  bass|treble gain [freq [width[s|h|k|q|o]]]\n"
    "                                       shelving; freq 100 (bass) or 3000\n"
    "                                       (treble), slope (s) 0.5\n"
    "  sos FILE                             sections, a row b0 b1 b2 a0 a1 a2 each\n"
    "                                       (as numpy.savetxt writes them)\n"
    "  tf FILE                              direct form: a line of b, a line of a\n"
    "  butter lowpass|highpass|bandpass|bandstop ORDER FREQ [FREQ2]\n"
    "                                       Butterworth, as sections\n"
    "Consecutive effects other than tf run as one cascade.\n";

namespace {

const double kPi = 3.14159265358979323846;

// A number that fills the whole text.
bool parseNumber(const std::string& text, double& value) {
  // strtod on an empty text stops at its terminator, which would look like a fully used text, so
  // that case is refused first.
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(s, &end);
  // The end check refuses trailing characters such as "12x", and isfinite refuses "inf" and "nan",
  // which strtod accepts. errno is cleared beforehand because strtod sets it only on a range
  // error.
  return end == s + text.size() && errno != ERANGE && std::isfinite(value);
}

// A number with an optional one-letter unit from `units`; unit gets the
// letter, or 0 without one.
bool parseWithUnit(const std::string& text, const char* units, double& value, char& unit) {
  unit = 0;
  // The value comes back unscaled: "2k" with units "k" gives 2 and 'k', and the caller multiplies.
  // A bare "k" leaves an empty number and fails.
  if (!text.empty() && std::strchr(units, text.back())) {
    unit = text.back();
    return parseNumber(text.substr(0, text.size() - 1), value);
  }
  return parseNumber(text, value);
}

// There is no entry for kHz, since width() turns it into Hz.
enum class Width { q, octaves, hz, slope };

struct WidthSpec {
  Width type;
  double value;
};

// Holds a reference to the arguments, so they must outlive the parser. run() moves the chain out,
// so a parser serves for one run.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, double rate) : args_(args), rate_(rate) {}

  std::vector<Stage> run() {
    if (args_.empty()) throw UsageError("no effect given (see --help)");
    while (pos_ < args_.size()) {
      // The name has to be set before effect() runs: it selects the branch, prefixes the messages
      // of fail() and labels the sections added.
      name_ = args_[pos_++];
      effect();
    }
    return std::move(chain_);
  }

 private:
  const std::vector<std::string>& args_;
  double rate_;
  std::size_t pos_ = 0;
  std::string name_;
  std::vector<Stage> chain_;

  [[noreturn]] void fail(const std::string& what) const { throw UsageError(name_ + ": " + what); }

  bool more() const { return pos_ < args_.size(); }
  const std::string& peek() const { return args_[pos_]; }

  std::string next(const char* what) {
    if (!more()) fail(std::string("missing ") + what);
    return args_[pos_++];
  }

  double number(const char* what) {
    std::string t = next(what);
    double v;
    if (!parseNumber(t, v)) fail(std::string("malformed ") + what + " '" + t + "'");
    return v;
  }

  // At half the rate w0 reaches pi and sin(w0) vanishes, which would take the bandwidth term with
  // it. At 48000 Hz, 24000 is already refused.
  void checkFrequency(double f) const {
    if (!(f > 0)) fail("frequency must be above 0 Hz");
    if (f >= rate_ / 2) {
      std::ostringstream m;
      m << "frequency " << f << " Hz is at or above the Nyquist frequency (" << rate_ / 2 << " Hz)";
      fail(m.str());
    }
  }

  double frequencyFrom(const std::string& t) const {
    double v;
    char unit;
    if (!parseWithUnit(t, "k", v, unit)) fail("malformed frequency '" + t + "'");
    if (unit == 'k') v *= 1000;
    checkFrequency(v);
    return v;
  }

  double frequency() { return frequencyFrom(next("frequency")); }

  // True when the next argument is a number, with one of the units if given.
  bool nextIsNumber(const char* units) const {
    double v;
    char unit;
    // Looks without consuming, which lets optional arguments sit before the next effect: in
    // "lowpass 1k highpass 50" the word "highpass" is no number, so the width keeps its default. A
    // mistyped width such as "0.7x" is likewise left, and is then reported as an unknown effect.
    return more() && parseWithUnit(peek(), units, v, unit);
  }

  // units: the letters allowed, the default first.
  WidthSpec width(const char* units) {
    std::string t = next("width");
    double v;
    char unit;
    if (!parseWithUnit(t, units, v, unit)) fail("malformed width '" + t + "'");
    if (!(v > 0)) fail("width must be above 0");
    if (unit == 0) unit = units[0];
    switch (unit) {
      case 'q': return {Width::q, v};
      case 'o': return {Width::octaves, v};
      case 'h': return {Width::hz, v};
      case 'k': return {Width::hz, v * 1000};
      // Only 's' gets here, because parseWithUnit has already limited the letter to those in
      // units.
      default: return {Width::slope, v};
    }
  }

  // The bandwidth term of the second-order designs.
  double alpha(double w0, double f0, const WidthSpec& w, double A = 1) const {
    switch (w.type) {
      case Width::q: return std::sin(w0) / (2 * w.value);
      case Width::octaves: return std::sin(w0) * std::sinh(std::log(2.0) / 2 * w.value * w0 / std::sin(w0));
      // A width in Hz means Q = f0 / width: 200 Hz around 1000 Hz is Q 5.
      case Width::hz: return std::sin(w0) / (2 * f0 / w.value);
      case Width::slope: break;
    }
    // With a slope of at most 1 the term 1 / slope - 1 is not negative, which keeps the value
    // under the root at 2 or more.
    if (w.value > 1) fail("slope must be at most 1");
    return std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / w.value - 1) + 2);
  }

  void section(double b0, double b1, double b2, double a0, double a1, double a2) {
    const double c[6] = {b0, b1, b2, a0, a1, a2};
    appendSection(chain_, c, name_);
  }

  void effect() {
    if (name_ == "biquad") {
      double c[6];
      const char* names[6] = {"b0", "b1", "b2", "a0", "a1", "a2"};
      for (int i = 0; i < 6; ++i) c[i] = number(names[i]);
      section(c[0], c[1], c[2], c[3], c[4], c[5]);
    } else if (name_ == "lowpass" || name_ == "highpass") {
      passFilter(name_ == "lowpass");
    } else if (name_ == "bandpass" || name_ == "bandreject" || name_ == "allpass") {
      bandFilter();
    } else if (name_ == "equalizer") {
      double f = frequency();
      WidthSpec w = width("qohk");
      double gain = number("gain");
      // A is the square root of the linear gain, because the response at the centre is (a * A) /
      // (a / A) = A * A. For 6 dB, A is about 1.413 and the peak about 1.995. At 0 dB the
      // numerator equals the denominator.
      double w0 = 2 * kPi * f / rate_, A = std::exp(gain / 40 * std::log(10.0)), a = alpha(w0, f, w);
      section(1 + a * A, -2 * std::cos(w0), 1 - a * A, 1 + a / A, -2 * std::cos(w0), 1 - a / A);
    } else if (name_ == "bass" || name_ == "treble") {
      shelf(name_ == "bass");
    } else if (name_ == "sos") {
      sosFile(next("FILE"));
    } else if (name_ == "tf") {
      tfFile(next("FILE"));
    } else if (name_ == "butter") {
      butter();
    } else {
      throw UsageError("unknown effect '" + name_ + "' (see --help)");
    }
  }

  void passFilter(bool low) {
    int poles = 2;
    // The pole count is compared as text and taken before the frequency, which would otherwise
    // refuse "-1" as not above 0.
    if (more() && (peek() == "-1" || peek() == "-2")) poles = next("poles") == "-1" ? 1 : 2;
    double f = frequency();
    double w0 = 2 * kPi * f / rate_;
    if (poles == 1) {
      // Without this check the number would be taken for the next effect's name.
      if (nextIsNumber("qohk")) fail("a single-pole filter takes no width");
      double a1 = -std::exp(-w0);
      // The numerators are scaled for unity gain in the passband: at 0 Hz for the low-pass, (1 +
      // a1) / (1 + a1), and at Nyquist for the high-pass, where the two halves add up to 1 - a1.
      if (low)
        section(1 + a1, 0, 0, 1, a1, 0);
      else
        section((1 - a1) / 2, -((1 - a1) / 2), 0, 1, a1, 0);
      return;
    }
    WidthSpec w{Width::q, std::sqrt(0.5)};
    if (nextIsNumber("qohk")) w = width("qohk");
    double a = alpha(w0, f, w), c = std::cos(w0);
    if (low)
      section((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a);
    else
      section((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a);
  }

  void bandFilter() {
    bool skirt = false;
    if (name_ == "bandpass" && more() && peek() == "-c") {
      skirt = true;
      ++pos_;
    }
    double f = frequency();
    WidthSpec w = width("hkqo");
    double w0 = 2 * kPi * f / rate_, a = alpha(w0, f, w), c = std::cos(w0);
    if (name_ == "bandpass") {
      // The gain at the centre is b0 / a: 1 when b0 is a, and Q when it is sin(w0) / 2, as a is
      // sin(w0) / (2Q).
      double b0 = skirt ? std::sin(w0) / 2 : a;
      section(b0, 0, -b0, 1 + a, -2 * c, 1 - a);
    } else if (name_ == "bandreject") {
      section(1, -2 * c, 1, 1 + a, -2 * c, 1 - a);
    } else {
      // The numerator is the denominator reversed, so the magnitude is 1 at every frequency and
      // only the phase changes.
      section(1 - a, -2 * c, 1 + a, 1 + a, -2 * c, 1 - a);
    }
  }

  void shelf(bool bass) {
    double gain = number("gain");
    double f = bass ? 100 : 3000;
    WidthSpec w{Width::slope, 0.5};
    // A width is looked for only after a frequency, so a lone number following the gain is read as
    // the frequency.
    if (nextIsNumber("k")) {
      f = frequency();
      if (nextIsNumber("shkqo")) w = width("shkqo");
    } else {
      // The default needs the check too: at a rate of 6000 Hz or less, treble's 3000 Hz is not
      // below Nyquist.
      checkFrequency(f);
    }
    double w0 = 2 * kPi * f / rate_, A = std::exp(gain / 40 * std::log(10.0));
    double a = alpha(w0, f, w, A), c = std::cos(w0), s = 2 * std::sqrt(A) * a;
    // The bass form has gain A * A at 0 Hz and 1 at Nyquist. The treble form mirrors it, with the
    // signs of the cosine terms swapped.
    if (bass)
      section(A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
              (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s);
    else
      section(A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
              (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
  }

  // The rows of numbers of a coefficient file: blanks and commas separate,
  // '#' starts a comment, empty lines are skipped.
  std::vector<std::vector<double>> readRows(const std::string& path) const {
    std::ifstream in(path);
    if (!in) fail("cannot open '" + path + "': " + std::strerror(errno));
    std::vector<std::vector<double>> rows;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      // Without a '#', find returns npos and substr keeps the whole line.
      line = line.substr(0, line.find('#'));
      for (char& ch : line)
        if (ch == ',') ch = ' ';
      std::istringstream fields(line);
      std::vector<double> row;
      std::string t;
      while (fields >> t) {
        double v;
        if (!parseNumber(t, v))
          fail(path + ":" + std::to_string(lineNo) + ": malformed number '" + t + "'");
        row.push_back(v);
      }
      if (!row.empty()) rows.push_back(row);
    }
    // Reaching the end of the file also stops the loop but does not set badbit, so only a real
    // read error fails here.
    if (in.bad()) fail("cannot read '" + path + "'");
    return rows;
  }

  void sosFile(const std::string& path) {
    auto rows = readRows(path);
    if (rows.empty()) fail(path + ": no sections");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The number in the message counts rows that hold numbers, not lines of the file.
      if (rows[i].size() != 6)
        fail(path + ": section " + std::to_string(i + 1) + " has " + std::to_string(rows[i].size()) +
             " values, not 6");
      section(rows[i][0], rows[i][1], rows[i][2], rows[i][3], rows[i][4], rows[i][5]);
    }
  }

  void tfFile(const std::string& path) {
    auto rows = readRows(path);
    if (rows.size() != 2)
      fail(path + ": " + std::to_string(rows.size()) + " lines of coefficients, not 2 (b, then a)");
    std::vector<double> b = rows[0], a = rows[1];
    // A lone b0 and a0 is a gain: one delay with zero taps carries it.
    std::size_t n = std::max<std::size_t>(std::max(b.size(), a.size()), 2);
    // At this order directBufferSize in chain.cpp comes to 2147483504 bytes; one order more gives
    // 2147483808, beyond a 32-bit int. The test also comes before the narrowing cast below.
    if (n - 1 > 6882907) fail(path + ": order too high");
    // Zeros at the end stand for longer delays and leave the filter unchanged. With one b and
    // three a values, both become three long and the order is 2, as Stage wants equal halves.
    b.resize(n, 0.0);
    a.resize(n, 0.0);
    Stage st;
    st.direct = true;
    st.order = static_cast<int>(n - 1);
    st.taps = b;
    st.taps.insert(st.taps.end(), a.begin(), a.end());
    st.effect = name_;
    chain_.push_back(std::move(st));
  }

  void butter() {
    std::string t = next("type (lowpass, highpass, bandpass or bandstop)");
    BandType type;
    if (t == "lowpass")
      type = BandType::lowpass;
    else if (t == "highpass")
      type = BandType::highpass;
    else if (t == "bandpass")
      type = BandType::bandpass;
    else if (t == "bandstop")
      type = BandType::bandstop;
    else
      fail("unknown type '" + t + "' (lowpass, highpass, bandpass or bandstop)");
    std::string o = next("ORDER");
    char* end = nullptr;
    errno = 0;
    long order = std::strtol(o.c_str(), &end, 10);
    // The empty text needs its own test, since strtol would stop at its terminator and pass the
    // check on *end.
    if (o.empty() || *end != 0 || errno == ERANGE) fail("malformed ORDER '" + o + "'");
    if (order < 1) fail("ORDER must be at least 1");
    // Twice the order must fit the library's count of sections and our ints.
    if (order > 1000000) fail("ORDER too high");
    // The low-pass and high-pass designs use only the first edge, so f2 just repeats it.
    double f1 = frequency(), f2 = f1;
    if (type == BandType::bandpass || type == BandType::bandstop) {
      f2 = frequencyFrom(next("FREQ2"));
      if (!(f1 < f2)) fail("FREQ must be below FREQ2");
    } else if (nextIsNumber("k")) {
      fail("a " + t + " takes one frequency");
    }
    // The order of the sections must be kept: butterSos puts the overall gain into the first and
    // the poles closest to the unit circle last. A band type of order 3 has six poles and yields
    // three sections, while a low-pass of order 3 yields two.
    for (const Sos& s : butterSos(type, static_cast<int>(order), f1, f2, rate_))
      section(s[0], s[1], s[2], s[3], s[4], s[5]);
  }
};

}  // namespace

std::vector<Stage> parseEffects(const std::vector<std::string>& args, double rate) {
  return Parser(args, rate).run();
}

}  // namespace nuvsfilter
