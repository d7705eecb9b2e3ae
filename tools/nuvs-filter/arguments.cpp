// SPDX-License-Identifier: BSD-3-Clause
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "chain.h"

namespace nuvsfilter {

Parsed parseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return Parsed::malformed;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(s, &end);
  if (end != s + text.size()) return Parsed::malformed;
  if (errno == ERANGE || !std::isfinite(value)) return Parsed::outOfRange;
  return Parsed::ok;
}

bool looksNumeric(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
}

bool Arguments::nextEffect() {
  if (!more()) return false;
  effect_ = words_[pos_++];
  return true;
}

std::string Arguments::next(const std::string& what) {
  if (!more()) fail("missing " + what);
  return words_[pos_++];
}

double Arguments::numberFrom(const std::string& text, const std::string& what) const {
  double v;
  switch (parseNumber(text, v)) {
    case Parsed::ok: return v;
    case Parsed::malformed: fail("malformed " + what + " '" + text + "'");
    case Parsed::outOfRange: break;
  }
  fail(what + " '" + text + "' is out of range");
}

double Arguments::number(const std::string& what) { return numberFrom(next(what), what); }

void Arguments::fail(const std::string& what) const { throw EffectError(effect_ + ": " + what); }

std::string show(double v) {
  std::ostringstream m;
  m.precision(7);
  m << v;
  return m.str();
}

}  // namespace nuvsfilter
