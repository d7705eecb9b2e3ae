// SPDX-License-Identifier: BSD-3-Clause
// The words of the effect chain, read one effect at a time: numbers with
// units, and messages that name the effect and the argument.
#ifndef NUVS_FILTER_ARGUMENTS_H
#define NUVS_FILTER_ARGUMENTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace nuvsfilter {

enum class Parsed { kOk, kMalformed, kOutOfRange };

// A number that fills the whole text; outOfRange for one that overflows,
// underflows or is not finite.
Parsed ParseNumber(const std::string& text, double& value);

// A number with an optional one-letter unit from `units` at its end; unit
// gets the letter, or 0 without one.
Parsed ParseWithUnit(const std::string& text, const char* units, double& value, char& unit);

// Whether text starts as a number does ([+-]?[0-9.]): such a word is an
// argument, never the name of the next effect.
bool LooksNumeric(const std::string& text);

class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& words) : words_(words) {}

  // Moves to the next effect's name; false at the end.
  bool NextEffect();
  const std::string& Effect() const { return effect_; }

  bool More() const { return pos_ < words_.size(); }
  const std::string& Peek() const { return words_[pos_]; }
  void Skip() { ++pos_; }
  // The next argument; fails "missing WHAT" at the end.
  std::string Next(const std::string& what);
  // The next argument as a number.
  double Number(const std::string& what);
  // Whether an optional numeric argument follows.
  bool NumericNext() const { return More() && LooksNumeric(Peek()); }
  // Reads text as a number, failing with a message that names it.
  double NumberFrom(const std::string& text, const std::string& what) const;

  // Throws EffectError "EFFECT: WHAT".
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  const std::vector<std::string>& words_;
  std::size_t pos_ = 0;
  std::string effect_;
};

// A double as the messages print it.
std::string Show(double v);
// An argument as the messages name it: what 'text'.
std::string Quoted(const std::string& what, const std::string& text);

}  // namespace nuvsfilter

#endif
