// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "pool.h"

namespace nuvsfilter {

namespace {

// A whole number of at least 1 (with sox's k for thousands where allowed).
bool PositiveInteger(const std::string& s, bool kilo, long& out) {
  // Requiring a digit first shuts out what strtod would take: leading spaces, signs, "inf" and
  // "nan".
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (kilo && *end == 'k') {
    // The range and whole-number tests come after this, so "44.1k" passes as 44100 while "44.1"
    // fails.
    v *= 1000;
    ++end;
  }
  // The limit of 1e9 keeps the cast within a 32-bit long. On failure, out is left untouched.
  if (*end || errno || !(v >= 1) || v > 1e9 || v != std::floor(v)) return false;
  out = static_cast<long>(v);
  return true;
}

// A CLI11 validator returns an empty string to accept and the message to refuse. The lambda
// captures by value because the validator outlives this call.
CLI::Validator Positive(const std::string& what, bool kilo = false) {
  return CLI::Validator(
      [what, kilo](std::string& s) {
        long v = 0;
        return PositiveInteger(s, kilo, v) ? std::string() : what;
      },
      "");
}

CLI::Validator FiniteNumber(const std::string& what) {
  return CLI::Validator(
      [what](std::string& s) {
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // An empty string converts nothing and still ends at the terminator, so it needs its own
        // test; "1e999" overflows to infinity and fails isfinite.
        return !s.empty() && !*end && std::isfinite(v) ? std::string() : what;
      },
      "");
}

CLI::Validator OneOf(const std::vector<std::string>& names, const std::string& what) {
  return CLI::Validator(
      [names, what](std::string& s) {
        // Compares text, not numbers, so "08" is refused where "8" passes.
        return std::find(names.begin(), names.end(), s) != names.end() ? std::string() : what;
      },
      "");
}

// Put before a short option's name to make its OUTPUT form, as in "--output-b". ArrangeArguments
// compares 8 characters, the length of this prefix, so the two must change together.
const char* const kOutputPrefix = "--output";

bool IsFileOption(const std::string& name) {
  return name == "-t" || name == "-r" || name == "-c" || name == "-e" || name == "-b" || name == "-v";
}

}  // namespace

void AddFileOptions(CLI::App& app, FileOptions& in, FileOptions& out) {
  const std::string bits = "a sample size in bits: 8, 16, 24, 32 or 64";
  app.add_option("-t", in.type, "Before a file: its type (wav, flac, raw, aiff, ...), where its name cannot tell")
      ->type_name("TYPE");
  app.add_option("-r", in.rate, "Before a raw INPUT: its sample rate in Hz (48000, 48k)")
      ->check(Positive("a sample rate in Hz, a whole number (k for thousands)", true))
      ->type_name("RATE");
  app.add_option("-c", in.channels, "Before a raw INPUT: its number of channels")
      ->check(Positive("a positive number of channels"))
      ->type_name("CHANNELS");
  app.add_option("-e", in.encoding,
                 "Before a file: its encoding, sox's signed-integer, unsigned-integer, floating-point, "
                 "a-law or u-law (any unambiguous start)")
      ->type_name("ENCODING");
  app.add_option("-b", in.bits, "Before a file: its sample size in bits")
      ->check(OneOf({"8", "16", "24", "32", "64"}, bits))
      ->type_name("BITS");
  app.add_option("-v", in.volume, "Before INPUT: multiplies its samples by FACTOR (sox's volume; negative inverts)")
      ->check(FiniteNumber("a volume factor, a finite number"))
      ->type_name("FACTOR");
  // An empty group hides an option from the help. Only -t, -e and -b have an OUTPUT form, as
  // ArrangeArguments refuses the other three file options there.
  app.add_option(std::string(kOutputPrefix) + "-t", out.type)->group("");
  app.add_option(std::string(kOutputPrefix) + "-e", out.encoding)->group("");
  app.add_option(std::string(kOutputPrefix) + "-b", out.bits)
      ->group("")
      ->check(OneOf({"8", "16", "24", "32", "64"}, bits));
}

// Looks each option up in app, so the options must have been added before this is called. It reads
// options only until the second positional, which is OUTPUT.
std::vector<std::string> ArrangeArguments(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args;
  int positionals = 0;
  int i = 1;
  for (; i < argc && positionals < 2; ++i) {
    std::string tok = argv[i];
    if (tok == "--") break;
    // A lone "-" counts as a positional, like a file name.
    if (tok.size() < 2 || tok[0] != '-') {
      args.push_back(tok);
      ++positionals;
      continue;
    }
    std::string name = tok, attached;
    bool hasAttached = false;
    if (tok.compare(0, 2, "--") == 0) {
      std::size_t eq = tok.find('=');
      if (eq != std::string::npos) {
        name = tok.substr(0, eq);
        attached = tok.substr(eq + 1);
        hasAttached = true;
      }
    } else if (tok.size() > 2) {
      // "-r48k" splits into "-r" and "48k", as "--name=value" does at its equals sign above.
      name = tok.substr(0, 2);
      attached = tok.substr(2);
      hasAttached = true;
    }
    const CLI::Option* opt = app.get_option_no_throw(name);
    // The OUTPUT forms are internal names, so one typed by the user is reported as unknown too.
    if (!opt || name.compare(0, 8, kOutputPrefix) == 0) throw CommandLineError("unknown option '" + tok + "'");
    const bool takesValue = opt->get_items_expected_max() > 0;
    if (!takesValue) {
      args.push_back(tok);  // a flag, or short flags run together
      continue;
    }
    std::string value;
    if (hasAttached) {
      value = attached;
    } else if (i + 1 < argc) {
      // The next word is the value whatever it starts with, so "-v -1" gives a factor of -1 and
      // the "-1" is not looked up as an option.
      value = argv[++i];
    } else {
      throw CommandLineError(name + ": missing value");
    }
    // One positional seen means the option stands between INPUT and OUTPUT: "in.wav -b 24 out.wav"
    // passes on "--output-b" and "24".
    if (positionals == 1 && IsFileOption(name)) {
      if (name == "-r") throw CommandLineError("-r before OUTPUT: nuvs-filter does not change the sample rate");
      if (name == "-c") throw CommandLineError("-c before OUTPUT: nuvs-filter keeps INPUT's channels");
      if (name == "-v") throw CommandLineError("-v applies to INPUT only: give it before INPUT");
      name = kOutputPrefix + name;
    }
    args.push_back(name);
    args.push_back(value);
  }
  // What follows OUTPUT, or starts at "--", is copied unread, so a word with a leading dash there
  // is not checked against the options.
  for (; i < argc; ++i) args.emplace_back(argv[i]);
  std::reverse(args.begin(), args.end());  // as CLI::App::parse takes a vector
  return args;
}

namespace {

class UsageFormatter : public CLI::Formatter {
 public:
  explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
  // The usage line first, then what the program does.
  std::string make_description(const CLI::App*) const override { return ""; }
  // Adds the description here because make_description returns nothing; otherwise it would be
  // missing from the help.
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "Usage: " + usage_ + "\n" + app->get_description() + "\n";
  }

 private:
  std::string usage_;
};

}  // namespace

std::shared_ptr<CLI::Formatter> MakeUsageFormatter(std::string usage) {
  return std::make_shared<UsageFormatter>(std::move(usage));
}

CLI::Validator ThreadsValidator() {
  return CLI::Validator(
      [](std::string& s) {
        long v = 0;
        // Only checks the text; ThreadsFor parses it again to get the number.
        return s == "auto" || PositiveInteger(s, false, v) ? std::string()
                                                           : std::string("a positive number of threads, or 'auto'");
      },
      "");
}

int ThreadsFor(const std::string& value) {
  long v = 0;
  // Caps the count at 65536, so a request for 1000000 gives 65536. Text that is not a positive
  // whole number falls through to the core count, as "auto" does.
  if (value != "auto" && PositiveInteger(value, false, v)) return static_cast<int>(std::min(v, 1L << 16));
  return AvailableCores();
}

}  // namespace nuvsfilter
