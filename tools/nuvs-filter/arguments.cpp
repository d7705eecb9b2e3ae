// SPDX-License-Identifier: BSD-3-Clause
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "chain.h"

namespace nuvsfilter {

Parsed ParseNumber(const std::string& text, double& value) {
  // strtod skips leading white space by itself, so " 3" would pass the end check below unless it
  // is refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return Parsed::kMalformed;
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it; a stale ERANGE would make a good
  // number look out of range.
  errno = 0;
  value = std::strtod(s, &end);
  if (end != s + text.size()) return Parsed::kMalformed;
  // The words "inf" and "nan" parse without ERANGE, so finiteness is tested separately.
  if (errno == ERANGE || !std::isfinite(value)) return Parsed::kOutOfRange;
  return Parsed::kOk;
}

Parsed ParseWithUnit(const std::string& text, const char* units, double& value, char& unit) {
  unit = 0;
  // With units "k", "10k" gives unit 'k' and the number 10, while "k" alone leaves an empty text,
  // which ParseNumber calls malformed.
  if (!text.empty() && std::strchr(units, text.back())) {
    unit = text.back();
    return ParseNumber(text.substr(0, text.size() - 1), value);
  }
  return ParseNumber(text, value);
}

bool LooksNumeric(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // One character after the sign decides: "-.5" passes, but "-" and "inf" do not.
  return i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
}

bool Arguments::NextEffect() {
  if (!More()) return false;
  effect_ = words_[pos_++];
  return true;
}

std::string Arguments::Next(const std::string& what) {
  // Fail throws, so the index below never runs past the last word.
  if (!More()) Fail("missing " + what);
  return words_[pos_++];
}

double Arguments::NumberFrom(const std::string& text, const std::string& what) const {
  double v;
  switch (ParseNumber(text, v)) {
    case Parsed::kOk: return v;
    case Parsed::kMalformed: Fail("malformed " + what + " '" + text + "'");
    case Parsed::kOutOfRange: break;
  }
  Fail(what + " '" + text + "' is out of range");
}

double Arguments::Number(const std::string& what) { return NumberFrom(Next(what), what); }

void Arguments::Fail(const std::string& what) const { throw EffectError(effect_ + ": " + what); }

std::string Show(double v) {
  std::ostringstream m;
  m.precision(7);
  m << v;
  return m.str();
}

std::string Quoted(const std::string& what, const std::string& text) { return what + " '" + text + "'"; }

}  // namespace nuvsfilter
