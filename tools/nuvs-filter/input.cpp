// SPDX-License-Identifier: BSD-3-Clause
// InputFile: a file, or standard input; a pipe through a PipeSource, so
// that the readers that go back to a stream's start (FLAC) work on it.
#include "audio.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"
#include "declared.h"
#include "source.h"

namespace nuvsfilter {

namespace {

// Header bytes read to find where the samples end: of a file, and of a pipe
// (where they must wait for the writer).
const std::size_t kHeaderBytes = 1 << 16;
const std::size_t kPeekBytes = 4096;

// Bytes of one frame in the file, for the encodings of fixed size; 0 for
// the others.
std::int64_t BytesPerFrame(const SF_INFO& info) {
  int bytes = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: bytes = 1; break;
    case SF_FORMAT_PCM_16: bytes = 2; break;
    case SF_FORMAT_PCM_24: bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bytes = 4; break;
    case SF_FORMAT_DOUBLE: bytes = 8; break;
    default: return 0;
  }
  return static_cast<std::int64_t>(bytes) * info.channels;
}

std::string EndsEarly(const std::string& name, std::int64_t announced, std::int64_t holds, const char* unit) {
  return "'" + name + "' ends early: its header announces " + std::to_string(announced) + " " + unit + ", it holds " +
         std::to_string(holds) + " (--ignore-length reads what there is)";
}

}  // namespace

InputFile::InputFile(const std::string& path, const InputOptions& options)
    : name_(path == "-" ? "standard input" : path), options_(options) {
  const bool stdinput = path == "-";
  int fd = stdinput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError("cannot open '" + name_ + "': " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    if (!stdinput) close(fd);
    throw UsageError("cannot open '" + name_ + "': " + std::strerror(err));
  }
  if (options.rawFormat) {
    info_.format = options.rawFormat;
    info_.samplerate = options.rate;
    info_.channels = options.channels;
  }
  if (S_ISREG(st.st_mode)) {
    const off_t base = lseek(fd, 0, SEEK_CUR);
    std::vector<unsigned char> head(kHeaderBytes);
    ssize_t n = pread(fd, head.data(), head.size(), base);
    if (n > 0 && !options.rawFormat) declared_ = DeclaredData(head.data(), static_cast<std::size_t>(n));
    file_.reset(sf_open_fd(fd, SFM_READ, &info_, stdinput ? SF_FALSE : SF_TRUE));
    if (file_ && declared_.end > st.st_size - base && !options.ignoreLength)
      throw UsageError(
          EndsEarly(name_, declared_.end - declared_.start, st.st_size - base - declared_.start, "bytes of samples"));
    // What libsndfile reads from here on is within the file's length.
    declared_ = {};
  } else {
    // libsndfile reads a pipe by itself, except FLAC, RF64 and CAF, whose
    // readers go back over the stream's start (RF64's loses its place on a
    // pipe, CAF's reads nothing); the header is looked at without taking it
    // from the pipe.
    std::vector<unsigned char> head = PeekPipe(fd, kPeekBytes);
    if (!options.rawFormat) declared_ = DeclaredData(head.data(), head.size());
    if (head.size() >= 4 && (std::memcmp(head.data(), "fLaC", 4) == 0 || std::memcmp(head.data(), "RF64", 4) == 0 ||
                             std::memcmp(head.data(), "caff", 4) == 0)) {
      pipe_ = std::make_unique<PipeSource>(fd, name_);
      file_.reset(sf_open_virtual(PipeSource::Io(), SFM_READ, &info_, pipe_.get()));
      if (!file_ && !stdinput) close(fd);
    } else {
      file_.reset(sf_open_fd(fd, SFM_READ, &info_, stdinput ? SF_FALSE : SF_TRUE));
    }
  }
  if (!file_) throw UsageError("cannot open '" + name_ + "': " + sf_strerror(nullptr));
  if (info_.channels < 1) throw UsageError("'" + name_ + "' has no channels");
  switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: type_ = SampleType::kF32; break;
    case SF_FORMAT_PCM_16: type_ = SampleType::kI16; break;
    case SF_FORMAT_PCM_32: type_ = SampleType::kI32; break;
    default: type_ = SampleType::kF64;
  }
  for (int s = SF_STR_FIRST; s <= SF_STR_LAST; ++s)
    if (const char* v = sf_get_string(file_.get(), s)) strings_.emplace_back(s, v);
}

InputFile::~InputFile() {
  file_.reset();
  if (pipe_ && name_ != "standard input") close(pipe_->Fd());
}

std::int64_t InputFile::Read(void* interleaved, std::int64_t frames) {
  sf_count_t n = 0;
  switch (type_) {
    case SampleType::kF32: n = sf_readf_float(file_.get(), static_cast<float*>(interleaved), frames); break;
    case SampleType::kF64: n = sf_readf_double(file_.get(), static_cast<double*>(interleaved), frames); break;
    case SampleType::kI16: n = sf_readf_short(file_.get(), static_cast<short*>(interleaved), frames); break;
    case SampleType::kI32: n = sf_readf_int(file_.get(), static_cast<int*>(interleaved), frames); break;
  }
  if (pipe_) pipe_->ThrowIfFailed();
  if (n < 0 || (n == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR))
    throw UsageError("cannot read '" + name_ + "': " + sf_strerror(file_.get()));
  read_ += n;
  if (n == 0 && !options_.ignoreLength) CheckLength();
  return n;
}

// At the end of a pipe: fewer bytes of samples than its header announced
// (libsndfile gives a pipe's length as the header has it, or as large as
// can be when it has none). At the end of FLAC: fewer frames than its
// STREAMINFO counts.
void InputFile::CheckLength() const {
  const std::int64_t frameBytes = BytesPerFrame(info_);
  if (declared_.end >= 0 && frameBytes > 0 && (read_ + 1) * frameBytes <= declared_.end - declared_.start)
    throw UsageError(EndsEarly(name_, declared_.end - declared_.start, read_ * frameBytes, "bytes of samples"));
  if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && info_.frames > 0 && info_.frames != SF_COUNT_MAX &&
      read_ < info_.frames)
    throw UsageError(EndsEarly(name_, info_.frames, read_, "frames"));
}

}  // namespace nuvsfilter
