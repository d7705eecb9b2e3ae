// SPDX-License-Identifier: BSD-3-Clause
#include "sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "chain.h"

namespace nuvsfilter {

FileSink::FileSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

FileSink::~FileSink() {
  if (fd_ >= 0) close(fd_);
}

SF_VIRTUAL_IO* FileSink::Io() {
  static SF_VIRTUAL_IO vio = {&FileSink::Length, &FileSink::Seek, &FileSink::Read, &FileSink::Write, &FileSink::Tell};
  return &vio;
}

void FileSink::Fail(int err) {
  if (!error_) error_ = err ? err : EIO;
}

sf_count_t FileSink::Length(void* self) { return static_cast<FileSink*>(self)->end_; }

sf_count_t FileSink::Tell(void* self) { return static_cast<FileSink*>(self)->pos_; }

sf_count_t FileSink::Seek(sf_count_t offset, int whence, void* self) {
  FileSink& s = *static_cast<FileSink*>(self);
  std::int64_t to = offset;
  if (whence == SEEK_CUR) to += s.pos_;
  if (whence == SEEK_END) to += s.end_;
  if (to < 0) {
    s.Fail(EINVAL);
    return -1;
  }
  s.pos_ = to;
  return to;
}

// The encoders read back what they wrote (a header to patch).
sf_count_t FileSink::Read(void* ptr, sf_count_t count, void* self) {
  FileSink& s = *static_cast<FileSink*>(self);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = pread(s.fd_, static_cast<char*>(ptr) + done, static_cast<std::size_t>(count - done), s.pos_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s.Fail(errno);
    if (n <= 0) break;
    done += n;
    s.pos_ += n;
  }
  return done;
}

// A failed write is kept and reported by us, and libsndfile is told that
// all went well: its encoders' own error paths leak and drop the reason,
// and what they write after the failure goes nowhere.
sf_count_t FileSink::Write(const void* ptr, sf_count_t count, void* self) {
  FileSink& s = *static_cast<FileSink*>(self);
  sf_count_t done = 0;
  while (done < count && !s.error_) {
    ssize_t n =
        pwrite(s.fd_, static_cast<const char*>(ptr) + done, static_cast<std::size_t>(count - done), s.pos_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress is a full disk that did not say so.
      s.Fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  s.pos_ += count;
  s.end_ = std::max(s.end_, s.pos_);
  return count;
}

void FileSink::ThrowIfFailed() const {
  if (error_) throw UsageError("cannot write '" + name_ + "': " + std::strerror(error_));
}

void FileSink::Finish() {
  int err = error_;
  struct stat st {};
  if (!err && fsync(fd_) != 0) err = errno;
  if (!err && fstat(fd_, &st) != 0) err = errno;
  const bool short_ = !err && st.st_size != end_;
  if (close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (err) throw UsageError("cannot write '" + name_ + "': " + std::strerror(err));
  if (short_)
    throw UsageError("cannot write '" + name_ + "': the disk holds " + std::to_string(st.st_size) + " of its " +
                     std::to_string(end_) + " bytes");
}

}  // namespace nuvsfilter
