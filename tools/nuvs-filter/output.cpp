// SPDX-License-Identifier: BSD-3-Clause
// OutputFile: a file through a StagedFile and a FileSink, so that OUTPUT
// appears only complete and every failed write is seen; standard output
// through libsndfile's own handling of a descriptor.
#include "audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"
#include "pipesink.h"
#include "sink.h"
#include "staging.h"

namespace nuvsfilter {

OutputFile::OutputFile(const std::string& path, int format, int channels, int rate)
    : path_(path == "-" ? "standard output" : path) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  if (path == "-") {
    struct stat st {};
    const bool emptyFile = fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                           lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0 && !(fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND);
    if (emptyFile) {
      // A file opened for us by the shell (> out.wav): the same checked
      // writes as any file, in place.
      sink_ = std::make_unique<FileSink>(dup(STDOUT_FILENO), path_);
      file_ = sf_open_virtual(FileSink::Io(), SFM_WRITE, &info, sink_.get());
    } else if (!S_ISREG(st.st_mode) &&
               ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)) {
      // libsndfile refuses WAV on a pipe, and puts the bytes of FLAC's
      // final STREAMINFO after the end of the stream.
      pipeSink_ = std::make_unique<PipeSink>(STDOUT_FILENO, path_);
      file_ = sf_open_virtual(PipeSink::Io(), SFM_WRITE, &info, pipeSink_.get());
    } else {
      file_ = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
    }
  } else {
    staged_ = std::make_unique<StagedFile>(path);
    sink_ = std::make_unique<FileSink>(staged_->Fd(), path);
    file_ = sf_open_virtual(FileSink::Io(), SFM_WRITE, &info, sink_.get());
  }
  if (!file_) throw UsageError("cannot write '" + path_ + "': " + sf_strerror(nullptr));
  int subtype = format & SF_FORMAT_SUBMASK;
  bits_ = IntegerBitsOf(subtype);
  clips_ = subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
  if (subtype == SF_FORMAT_FLOAT)
    type_ = SampleType::kF32;
  else if (bits_ == 16)
    type_ = SampleType::kI16;
  else if (bits_ != 0)
    type_ = SampleType::kI32;
  if (clips_ && bits_ == 0) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The peak chunk of float files would cost a pass over every sample.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

OutputFile::~OutputFile() {
  if (!file_) return;
  // A failed run: the encoder's last flush must not reach a pipe's reader.
  if (pipeSink_) pipeSink_->Abandon();
  sf_close(file_);
}

void OutputFile::SetStrings(const std::vector<std::pair<int, std::string>>& strings) {
  // A format that holds no strings, or not this one, refuses it: nothing is
  // lost that the format could keep.
  for (const auto& s : strings) sf_set_string(file_, s.first, s.second.c_str());
}

void OutputFile::Write(const void* interleaved, std::int64_t frames) {
  static_assert(sizeof(short) == 2 && sizeof(int) == 4, "libsndfile's integer samples");
  sf_count_t n = 0;
  switch (type_) {
    case SampleType::kF32: n = sf_writef_float(file_, static_cast<const float*>(interleaved), frames); break;
    case SampleType::kF64: n = sf_writef_double(file_, static_cast<const double*>(interleaved), frames); break;
    case SampleType::kI16: n = sf_writef_short(file_, static_cast<const short*>(interleaved), frames); break;
    case SampleType::kI32: n = sf_writef_int(file_, static_cast<const int*>(interleaved), frames); break;
  }
  if (sink_) sink_->ThrowIfFailed();
  if (pipeSink_) pipeSink_->ThrowIfFailed();
  if (n == frames) return;
  throw UsageError("cannot write '" + path_ + "': " + sf_strerror(file_));
}

void OutputFile::Commit() {
  int err = sf_close(file_);
  file_ = nullptr;
  // The sink's own record of the writes comes first: it holds the system's
  // reason, where libsndfile may say only that something failed.
  if (sink_) sink_->Finish();
  if (pipeSink_) pipeSink_->Finish();
  if (err != 0) throw UsageError("cannot write '" + path_ + "': " + sf_error_number(err));
  if (staged_) staged_->Commit();
}

}  // namespace nuvsfilter
