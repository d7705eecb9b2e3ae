// SPDX-License-Identifier: BSD-3-Clause
// Sound files through libsndfile: the input, and an output that appears
// under its name only once it is complete.
#ifndef NUVS_FILTER_AUDIO_H
#define NUVS_FILTER_AUDIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "samples.h"

namespace nuvsfilter {

class InputFile {
 public:
  explicit InputFile(const std::string& path);  // throws UsageError
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const SF_INFO& info() const { return info_; }
  SampleType sampleType() const { return type_; }
  // Up to frames interleaved frames of sampleType(); returns how many were
  // read, 0 at the end.
  std::int64_t read(void* interleaved, std::int64_t frames);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  SampleType type_ = SampleType::f64;
};

// The subtype for --encoding's names (float, double, pcm16, pcm24, pcm32);
// throws UsageError for any other.
int encodingSubtype(const std::string& name);

// The file format for OUTPUT from its extension, with the subtype asked for
// (0: the input's, or the nearest the format can hold). note gets a line for
// the user when the input's subtype had to be replaced.
int outputFormat(const std::string& path, int requestedSubtype, const SF_INFO& input, std::string& note);

class FileSink;
class StagedFile;

class OutputFile {
 public:
  // Opens a temporary file beside the file path names, or standard output
  // for "-"; throws UsageError when it cannot.
  OutputFile(const std::string& path, int format, int channels, int rate);
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  SampleType sampleType() const { return type_; }
  // Bits of the integer samples the format stores (8, 16, 24, 32), which
  // the caller rounds to; 0 for floating point and the coded formats.
  int integerBits() const { return bits_; }
  // Whether samples beyond full scale clip: in a coded format libsndfile
  // clips them.
  bool clips() const { return clips_; }
  void write(const void* interleaved, std::int64_t frames);
  // Closes the file, checks that all of it reached the disk, and renames it
  // to its final name.
  void commit();

 private:
  std::string path_;  // for the messages
  std::unique_ptr<StagedFile> staged_;
  std::unique_ptr<FileSink> sink_;  // declared after staged_: closes the file before it is removed
  SNDFILE* file_ = nullptr;
  SampleType type_ = SampleType::f64;
  int bits_ = 0;
  bool clips_ = false;
};

}  // namespace nuvsfilter

#endif
