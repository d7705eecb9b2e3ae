// SPDX-License-Identifier: BSD-3-Clause
#include "own_filters.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "butter.h"
#include "sections.h"
#include "stability.h"

namespace nuvsfilter {

namespace {

// The highest Butterworth order: beyond it the design's gain, a product of
// as many factors as poles, over- or underflows a double at some band edges
// (at order 80 and 48 kHz, a band of 1000 to 1001 Hz already gives b0 = 0),
// and its poles crowd the unit circle.
const int kMaxButterOrder = 64;

// Turns the arguments of one sos, tf or butter effect into stages at the end of the chain. Parse
// picks the handler by the effect's name, and each call of ParseOwnFilter makes an object of its
// own. Both file effects get their numbers from ReadRows; sos and butter pass their sections one
// by one to AddGiven or AddDesigned, while tf checks the poles itself and pushes a single direct
// stage.
class OwnFilter : FilterEffect {
 public:
  using FilterEffect::FilterEffect;

  // false for an effect of another family.
  bool Parse() {
    const std::string& n = Name();
    if (n == "sos") {
      SosFile(args_.Next("FILE"));
    } else if (n == "tf") {
      TfFile(args_.Next("FILE"));
    } else if (n == "butter") {
      Butter();
    } else {
      // No argument has been taken from args_ on this path, so the caller can still try another
      // parser.
      return false;
    }
    return true;
  }

 private:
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
      // Without a '#', find returns npos and substr keeps the whole line. A line "1, 0.5 # note"
      // ends as the row {1, 0.5}.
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
        if (p == Parsed::kOutOfRange)
          Fail(path + ":" + std::to_string(lineNo) + ": number '" + t + "' is out of range");
        row.push_back(v);
      }
      // Rows leave out blank and comment lines, while lineNo counts them, so number errors point
      // at the real line of the file.
      if (!row.empty()) rows.push_back(row);
    }
    // getline stops the loop both at the end of the file and on a read error; bad() tells the two
    // apart, so a partial read is not taken for a whole file.
    if (in.bad()) Fail("cannot read '" + path + "'");
    return rows;
  }

  void SosFile(const std::string& path) {
    auto rows = ReadRows(path);
    if (rows.empty()) Fail(path + ": no sections");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string where = path + ": section " + std::to_string(i + 1) + ": ";
      // AddGiven gets a bare pointer without a length, so the count must be checked before the
      // call. The section number counts rows from 1, not lines of the file.
      if (rows[i].size() != 6) Fail(where + std::to_string(rows[i].size()) + " values, not 6");
      AddGiven(args_, chain_, rows[i].data(), where, o_.allowUnstable);
    }
  }

  void TfFile(const std::string& path) {
    auto rows = ReadRows(path);
    if (rows.size() != 2) Fail(path + ": " + std::to_string(rows.size()) + " lines of coefficients, not 2 (b, then a)");
    std::vector<double> b = rows[0], a = rows[1];
    // a[0] exists, because ReadRows drops empty rows.
    if (a[0] == 0.0) Fail(path + ": a0 must not be 0");
    // A lone b0 and a0 is a gain: one delay with zero taps carries it.
    std::size_t n = std::max<std::size_t>(std::max(b.size(), a.size()), 2);
    if (n - 1 > 6882907) Fail(path + ": order too high");
    // Both polynomials are padded with zeros to one length, since the stage stores them back to
    // back with a single order.
    b.resize(n, 0.0);
    a.resize(n, 0.0);
    if (!o_.allowUnstable) {
      // The check is bounded in order, so it has three outcomes: undecided, unstable and stable.
      // Undecided is tested first and refused with its own message.
      PoleCheck p = CheckPoles(a);
      if (!p.decided)
        Fail(path + ": the stability of an order-" + std::to_string(n - 1) +
             " filter whose poles are bounded only by radius " + Show(p.radius) + " is not checked above order " +
             std::to_string(kMaxCheckedOrder) + " (--allow-unstable runs it unchecked)");
      if (!p.stable) FailUnstable(args_, path + ": ", p.radius);
    }
    Stage st;
    st.kind = StageKind::kDirect;
    st.order = static_cast<int>(n - 1);
    st.taps = b;
    // The taps are all of b, then all of a, order + 1 values each: b = {1} and a = {1, -0.5} give
    // order 1 and taps {1, 0, 1, -0.5}.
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
    // strtol stops at the first character it can't use, so "4x" leaves end on the 'x'. An empty
    // string leaves *end at 0 and needs its own test.
    if (o.empty() || *end != 0) Fail("malformed ORDER '" + o + "'");
    if (order < 1) Fail("ORDER must be at least 1");
    // An ORDER too large for a long comes back as LONG_MAX and is refused here; one too far below
    // zero has already failed the test for at least 1.
    if (order > kMaxButterOrder || errno == ERANGE)
      Fail("ORDER " + o + " is too high: at most " + std::to_string(kMaxButterOrder) +
           ", beyond which the design's gain over- or underflows double precision");
    // f2 starts equal to f1, so that lowpass and highpass also pass a defined pair to ButterSos.
    double f1 = ReadFrequency(args_, Rate()), f2 = f1;
    if (type == BandType::kBandpass || type == BandType::kBandstop) {
      f2 = FrequencyFrom(args_, args_.Next("FREQ2"), Rate());
      // Written as a negation so that equal frequencies, and a NaN, are refused too.
      if (!(f1 < f2)) Fail("FREQ must be below FREQ2");
    } else if (args_.NumericNext()) {
      Fail("a " + t + " takes one frequency");
    }
    for (const Sos& s : ButterSos(type, static_cast<int>(order), f1, f2, Rate()))
      AddDesigned(args_, chain_, s.data(), "ORDER " + o + " at these frequencies");
  }
};

}  // namespace

bool ParseOwnFilter(Arguments& args, Chain& chain, const EffectOptions& options) {
  return OwnFilter(args, chain, options).Parse();
}

}  // namespace nuvsfilter
