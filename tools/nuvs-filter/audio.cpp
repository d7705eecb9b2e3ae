// SPDX-License-Identifier: BSD-3-Clause
#include "audio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "chain.h"
#include "cli.h"

namespace nuvsfilter {

// Matches the lower-cased name against the extensions libsndfile reports for its major formats, so
// the library in use decides which types are known.
int MajorFromType(std::string type) {
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::pair<const char*, const char*> aliases[] = {
      {"aif", "aiff"}, {"ogg", "oga"}, {"snd", "au"}, {"mp3", "m1a"}};
  // No replacement is itself an alias, so going on after a match cannot change the type twice.
  for (const auto& a : aliases)
    if (type == a.first) type = a.second;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO f{};
    // The command takes an index in format and overwrites it with the major format's code, which
    // is what gets returned.
    f.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) == 0 && f.extension && type == f.extension)
      return f.format;
  }
  return 0;
}

namespace {

struct EncodingName {
  const char* name;
  int subtype;
};
// One table serves both ways: EncodingSubtype reads names from it, and SubtypeName looks here
// first so that messages use the words the user can type.
const EncodingName kEncodings[] = {{"float", SF_FORMAT_FLOAT},
                                   {"double", SF_FORMAT_DOUBLE},
                                   {"pcm16", SF_FORMAT_PCM_16},
                                   {"pcm24", SF_FORMAT_PCM_24},
                                   {"pcm32", SF_FORMAT_PCM_32}};

std::string SubtypeName(int subtype) {
  for (const EncodingName& e : kEncodings)
    if (e.subtype == subtype) return e.name;
  SF_FORMAT_INFO f{};
  f.format = subtype;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &f, sizeof f) == 0 && f.name) return f.name;
  // Worded to fit the callers' sentence "cannot hold ... samples" when libsndfile has no name for
  // the subtype.
  return "its encoding";
}

std::string MajorName(int major) {
  SF_FORMAT_INFO f{};
  f.format = major;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &f, sizeof f) == 0 && f.name) return f.name;
  return "the output format";
}

int MajorFromExtension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "a.b/out" the dot is at 1 and the slash
  // at 3, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    throw CommandLineError("cannot tell the format of '" + path + "' without an extension (.wav, .flac, .aiff, ...)");
  std::string ext = path.substr(dot + 1);
  int major = MajorFromType(ext);
  if (!major) throw CommandLineError("unknown output format '." + ext + "'");
  return major;
}

// Channels and rate take part in the check, so a format that suits one input may be refused for
// another.
bool Valid(int format, const SF_INFO& input) {
  SF_INFO i{};
  i.format = format;
  i.channels = input.channels;
  i.samplerate = input.samplerate;
  return sf_format_check(&i) != 0;
}

}  // namespace

int EncodingSubtype(const std::string& name) {
  for (const EncodingName& e : kEncodings)
    if (name == e.name) return e.subtype;
  throw UsageError("unknown encoding '" + name + "' (float, double, pcm16, pcm24 or pcm32)");
}

// Settles the container first, with type winning over the extension, then the encoding. The result
// is the two codes combined, and each failure throws before any format is returned.
int OutputFormat(const std::string& path, int requestedSubtype, const SF_INFO& input, std::string& note,
                 const std::string& type) {
  int major = 0;
  if (!type.empty()) {
    major = MajorFromType(type);
    if (!major) throw CommandLineError("unknown file type '" + type + "' (wav, flac, raw, aiff, au, caf, w64, ...)");
  } else if (path == "-") {
    throw CommandLineError("cannot tell the format of standard output: give -t TYPE before it (wav, flac, raw, ...)");
  } else {
    major = MajorFromExtension(path);
  }
  // libsndfile writes an SD2 file's resource fork only beside a file it
  // opens by name, never through the checked writes of an OutputFile.
  if (major == SF_FORMAT_SD2) throw UsageError("cannot write SD2 files (no resource fork): '" + path + "'");
  // An encoding asked for by name is kept or refused, never replaced; only the default choice
  // below falls back to another.
  if (requestedSubtype != 0) {
    if (!Valid(major | requestedSubtype, input))
      throw UsageError(MajorName(major) + " files cannot hold " + SubtypeName(requestedSubtype) + " samples (" +
                       std::to_string(input.channels) + " channels at " + std::to_string(input.samplerate) + " Hz)");
    return major | requestedSubtype;
  }
  // Keeps the input's encoding alone, dropping its container and byte order bits, which must not
  // mix with the new major format.
  int own = input.format & SF_FORMAT_SUBMASK;
  // In order of preference, the input's own encoding first; the last two serve containers that
  // hold only coded audio. For a float input written to FLAC, both float entries fail and 24-bit
  // PCM is taken, with a note.
  const int candidates[] = {
      own, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III};
  for (int subtype : candidates) {
    if (!Valid(major | subtype, input)) continue;
    if (subtype != own)
      note = MajorName(major) + " files cannot hold " + SubtypeName(own) + " samples: writing " + SubtypeName(subtype);
    return major | subtype;
  }
  // Reached when every candidate failed, so the message gives the channels and rate rather than
  // blaming one encoding.
  throw UsageError(MajorName(major) + " files cannot hold " + std::to_string(input.channels) + " channels at " +
                   std::to_string(input.samplerate) + " Hz");
}

// Bytes that one sample of one channel takes in memory; a frame takes this times the channel
// count.
std::size_t SampleSize(SampleType t) {
  switch (t) {
    case SampleType::kF32: return 4;
    case SampleType::kF64: return 8;
    case SampleType::kI16: return 2;
    // Leaves the switch for the final return, which gives 4 bytes.
    case SampleType::kI32: break;
  }
  return 4;
}

int IntegerBitsOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    // Floating point and coded subtypes land here; 0 means there is no integer width to round to.
    default: return 0;
  }
}

}  // namespace nuvsfilter
