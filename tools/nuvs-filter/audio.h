// SPDX-License-Identifier: BSD-3-Clause
// Sound files through libsndfile: the input, and an output that appears
// under its name only once it is complete.
#ifndef NUVS_FILTER_AUDIO_H
#define NUVS_FILTER_AUDIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "declared.h"
#include "samples.h"

namespace nuvsfilter {

class PipeSource;

// What the command line says of INPUT: for a headerless (raw) input its
// layout, which sox's -t raw -r -c -e -b give; for any input whether a
// header that announces more than the file holds is an error.
struct InputOptions {
  int rawFormat = 0;  // SF_FORMAT_RAW | subtype, or 0: the file says
  int rate = 0, channels = 0;
  bool ignoreLength = false;
};

class InputFile {
 public:
  // path: a file, or "-" for standard input. Throws UsageError when it
  // cannot be opened, and when its header announces more samples than a
  // file holds (unless ignoreLength).
  explicit InputFile(const std::string& path, const InputOptions& options = {});
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const SF_INFO& Info() const { return info_; }
  SampleType Type() const { return type_; }
  // Up to frames interleaved frames of Type(); returns how many were
  // read, 0 at the end. At the end of a pipe, throws UsageError when the
  // stream ended before its header said (unless ignoreLength).
  std::int64_t Read(void* interleaved, std::int64_t frames);
  // The strings libsndfile read (title, artist, ...), by SF_STR_* number.
  const std::vector<std::pair<int, std::string>>& Strings() const { return strings_; }

 private:
  void CheckLength() const;

  std::string name_;  // for the messages
  InputOptions options_;
  std::unique_ptr<PipeSource> pipe_;
  SF_INFO info_{};
  // After pipe_: closed before the source it reads goes. Closed also when
  // the constructor throws after opening.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, &sf_close};
  SampleType type_ = SampleType::kF64;
  DataRange declared_;  // of a pipe's samples, as its header has them
  std::int64_t read_ = 0;
  std::vector<std::pair<int, std::string>> strings_;
};

// The subtype for --encoding's names (float, double, pcm16, pcm24, pcm32);
// throws UsageError for any other.
int EncodingSubtype(const std::string& name);

// Bits of a subtype's integer samples (8, 16, 24, 32); 0 for the others.
int IntegerBitsOf(int subtype);

// The major format that a type name or an extension stands for (wav, flac,
// raw, aiff or aif, ogg, mp3, ...); 0 for none.
int MajorFromType(std::string type);

// The file format for OUTPUT from type (sox's -t), or else from its
// extension, with the subtype asked for (0: the input's, or the nearest the
// format can hold). note gets a line for the user when the input's subtype
// had to be replaced.
int OutputFormat(const std::string& path, int requestedSubtype, const SF_INFO& input, std::string& note,
                 const std::string& type = "");

class FileSink;
class PipeSink;
class StagedFile;

class OutputFile {
 public:
  // Opens a temporary file beside the file path names, or standard output
  // for "-"; throws UsageError when it cannot.
  OutputFile(const std::string& path, int format, int channels, int rate);
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  SampleType Type() const { return type_; }
  // Bits of the integer samples the format stores (8, 16, 24, 32), which
  // the caller rounds to; 0 for floating point and the coded formats.
  int IntegerBits() const { return bits_; }
  // Whether samples beyond full scale clip: in a coded format libsndfile
  // clips them.
  bool Clips() const { return clips_; }
  // The strings of INPUT (title, artist, ...) that the format can hold;
  // before the first write.
  void SetStrings(const std::vector<std::pair<int, std::string>>& strings);
  void Write(const void* interleaved, std::int64_t frames);
  // Closes the file, checks that all of it reached the disk, and renames it
  // to its final name.
  void Commit();

 private:
  std::string path_;  // for the messages
  std::unique_ptr<StagedFile> staged_;
  std::unique_ptr<FileSink> sink_;  // declared after staged_: closes the file before it is removed
  std::unique_ptr<PipeSink> pipeSink_;
  SNDFILE* file_ = nullptr;
  SampleType type_ = SampleType::kF64;
  int bits_ = 0;
  bool clips_ = false;
};

}  // namespace nuvsfilter

#endif
