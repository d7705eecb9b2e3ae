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

SF_VIRTUAL_IO* FileSink::Io() { return VirtualIo<FileSink>::Of(); }

void FileSink::Fail(int err) {
  if (!error_) error_ = err ? err : EIO;
}

sf_count_t FileSink::Length() { return end_; }

sf_count_t FileSink::Tell() { return pos_; }

sf_count_t FileSink::Seek(sf_count_t offset, int whence) {
  std::int64_t to = offset;
  if (whence == SEEK_CUR) to += pos_;
  if (whence == SEEK_END) to += end_;
  if (to < 0) {
    Fail(EINVAL);
    return -1;
  }
  pos_ = to;
  return to;
}

// The encoders read back what they wrote (a header to patch).
sf_count_t FileSink::Read(void* ptr, sf_count_t count) {
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, static_cast<char*>(ptr) + done, static_cast<std::size_t>(count - done), pos_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    if (n <= 0) break;
    done += n;
    pos_ += n;
  }
  return done;
}

// A failed write is kept and reported by us, and libsndfile is told that
// all went well: its encoders' own error paths leak and drop the reason,
// and what they write after the failure goes nowhere.
sf_count_t FileSink::Write(const void* ptr, sf_count_t count) {
  sf_count_t done = 0;
  while (done < count && !error_) {
    ssize_t n = pwrite(fd_, static_cast<const char*>(ptr) + done, static_cast<std::size_t>(count - done), pos_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress is a full disk that did not say so.
      Fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  pos_ += count;
  end_ = std::max(end_, pos_);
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
