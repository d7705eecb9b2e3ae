// SPDX-License-Identifier: BSD-3-Clause
#include "types.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "chain.h"

namespace nuvsfilter {

namespace {

// sox's names; mu-law is u-law.
const char* const kEncodings[] = {"signed-integer", "unsigned-integer", "floating-point", "a-law", "u-law", "mu-law"};

// Accepts any start of a name that fits one encoding: "s" gives signed-integer, while "u" fits
// both unsigned-integer and u-law and throws.
std::string SoxEncoding(const std::string& given) {
  std::string found;
  for (const char* e : kEncodings) {
    if (std::string(e).compare(0, given.size(), given) != 0) continue;
    if (!found.empty() && !(found == "u-law" && std::string(e) == "mu-law"))
      throw CommandLineError("-e: '" + given +
                             "' is ambiguous (signed-integer, unsigned-integer, floating-point, "
                             "a-law or u-law)");
    if (found.empty()) found = e;
  }
  if (found.empty() || given.empty())
    throw CommandLineError("-e: unknown encoding '" + given +
                           "' (signed-integer, unsigned-integer, floating-point, a-law or u-law)");
  // SoxSubtype's table lists only u-law, so the alias has to be replaced here for its lookup to
  // match.
  return found == "mu-law" ? "u-law" : found;
}

// The dot must lie in the last path component: in "takes.raw/one" a slash follows it, so the name
// does not count as raw.
bool IsRawName(const std::string& path) {
  std::size_t dot = path.find_last_of('.');
  return dot != std::string::npos && path.find('/', dot) == std::string::npos &&
         MajorFromType(path.substr(dot + 1)) == SF_FORMAT_RAW;
}

}  // namespace

int SoxSubtype(const std::string& encoding, const std::string& bitsText) {
  if (encoding.empty() && bitsText.empty()) return 0;
  const int bits = bitsText.empty() ? 0 : std::atoi(bitsText.c_str());
  // With bits alone the encoding is implied: -b 64 means floating-point, since no integer entry
  // has 64 bits, and -b 24 means signed-integer.
  const std::string e = encoding.empty() ? (bits == 64 ? "floating-point" : "signed-integer") : SoxEncoding(encoding);
  struct Entry {
    const char* encoding;
    int bits, subtype;
  };
  // The first bits listed for an encoding are its default.
  const Entry table[] = {{"signed-integer", 16, SF_FORMAT_PCM_16},
                         {"signed-integer", 8, SF_FORMAT_PCM_S8},
                         {"signed-integer", 24, SF_FORMAT_PCM_24},
                         {"signed-integer", 32, SF_FORMAT_PCM_32},
                         {"unsigned-integer", 8, SF_FORMAT_PCM_U8},
                         {"floating-point", 32, SF_FORMAT_FLOAT},
                         {"floating-point", 64, SF_FORMAT_DOUBLE},
                         {"a-law", 8, SF_FORMAT_ALAW},
                         {"u-law", 8, SF_FORMAT_ULAW}};
  // Zero bits match the first row of the encoding, so signed-integer alone gives 16-bit PCM. A
  // pair without a row, such as a-law with 16 bits, falls through to the throw.
  for (const Entry& t : table)
    if (e == t.encoding && (bits == 0 || bits == t.bits)) return t.subtype;
  throw CommandLineError("-e " + e + " -b " + bitsText + ": no such encoding");
}

InputOptions InputOptionsFor(const std::string& path, const FileOptions& f, bool ignoreLength) {
  InputOptions o;
  o.ignoreLength = ignoreLength;
  // A given -t outranks the name: "x.raw" with -t wav is not treated as raw.
  const bool raw = f.type.empty() ? IsRawName(path) : MajorFromType(f.type) == SF_FORMAT_RAW;
  if (!f.type.empty() && !MajorFromType(f.type))
    throw CommandLineError("-t: unknown file type '" + f.type + "' (wav, flac, raw, aiff, au, caf, w64, ...)");
  // A file with a header describes itself, so layout options are refused here rather than silently
  // ignored.
  if (!raw) {
    if (!f.rate.empty() || !f.channels.empty() || !f.encoding.empty() || !f.bits.empty())
      throw CommandLineError("-r, -c, -e and -b describe a headerless INPUT: give -t raw before it");
    return o;
  }
  // Gathers every missing option before throwing, so one message names them all, as in "-r, -e or
  // -b".
  std::vector<std::string> missing;
  if (f.rate.empty()) missing.push_back("-r");
  if (f.channels.empty()) missing.push_back("-c");
  if (f.encoding.empty() && f.bits.empty()) missing.push_back("-e or -b");
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    throw CommandLineError("a raw INPUT needs " + list);
  }
  o.rawFormat = SF_FORMAT_RAW | SoxSubtype(f.encoding, f.bits);
  // strtod stops at the suffix, so "44.1k" is read as 44.1, multiplied by 1000 and rounded to
  // 44100; truncating instead could lose 1 Hz to floating-point error. back() needs a non-empty
  // rate, which the check for missing options has ensured.
  o.rate = static_cast<int>(std::lround(std::strtod(f.rate.c_str(), nullptr) * (f.rate.back() == 'k' ? 1000 : 1)));
  o.channels = std::atoi(f.channels.c_str());
  return o;
}

int OutputSubtypeFor(const FileOptions& f, const std::string& encodingOption) {
  const int sox = SoxSubtype(f.encoding, f.bits);
  // SoxSubtype returns 0 only when neither -e nor -b was given, so a nonzero value beside
  // --encoding means the encoding was asked for twice.
  if (sox && !encodingOption.empty())
    throw CommandLineError("--encoding and -e or -b before OUTPUT both give OUTPUT's encoding: give one");
  return sox ? sox : encodingOption.empty() ? 0 : EncodingSubtype(encodingOption);
}

// Without -t there is nothing to compare. Otherwise the majors must be equal or share a file
// extension, so a WAVEX file passes as wav.
void CheckInputType(const std::string& type, const std::string& name, const SF_INFO& info) {
  if (type.empty()) return;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int named = MajorFromType(type);
  // WAV's extension covers three majors (WAV, WAVEX and NIST).
  SF_FORMAT_INFO a{}, b{};
  // SFC_GET_FORMAT_INFO reads the format field and fills in the name and extension; it needs no
  // open file, hence the null handle.
  a.format = major;
  b.format = named;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &a, sizeof a);
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &b, sizeof b);
  if (major != named && !(a.extension && b.extension && std::string(a.extension) == b.extension))
    throw UsageError("'" + name + "' is " + (a.name ? a.name : "another type") + ", not " + type);
}

}  // namespace nuvsfilter
