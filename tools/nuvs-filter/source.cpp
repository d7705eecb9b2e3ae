// SPDX-License-Identifier: BSD-3-Clause
#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "chain.h"

namespace nuvsfilter {

namespace {
// Enough for the headers that the readers go back over (FLAC's reader
// returns to the stream's start after the format is told, RF64's to the
// start of its samples); beyond it, the stream only goes forward.
const std::int64_t kHeadBytes = 1 << 16;
}  // namespace

PipeSource::PipeSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

SF_VIRTUAL_IO* PipeSource::Io() { return VirtualIo<PipeSource>::Of(); }

void PipeSource::ThrowIfFailed() const {
  if (error_) throw UsageError("cannot read '" + name_ + "': " + std::strerror(error_));
}

// A pipe's length is unknown: libsndfile takes the largest count for it, as
// for the pipes it opens itself.
sf_count_t PipeSource::Length() { return SF_COUNT_MAX; }

sf_count_t PipeSource::Tell() { return pos_; }

sf_count_t PipeSource::Write(const void*, sf_count_t) { return 0; }

std::int64_t PipeSource::Pull(unsigned char* dst, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    unsigned char scratch[1 << 14];
    unsigned char* to = dst ? dst + done : scratch;
    std::size_t want =
        static_cast<std::size_t>(dst ? count - done : std::min<std::int64_t>(count - done, sizeof scratch));
    ssize_t n = ::read(fd_, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!error_) error_ = errno;
      break;
    }
    if (n == 0) break;
    // The start of the stream is kept as it passes.
    if (consumed_ < kHeadBytes) {
      std::int64_t keep = std::min<std::int64_t>(n, kHeadBytes - consumed_);
      head_.insert(head_.end(), to, to + keep);
    }
    consumed_ += n;
    done += n;
  }
  return done;
}

sf_count_t PipeSource::Read(void* ptr, sf_count_t count) {
  auto* dst = static_cast<unsigned char*>(ptr);
  sf_count_t done = 0;
  // From the kept start, then from the pipe.
  if (pos_ < consumed_) {
    std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(head_.size()) - pos_);
    std::memcpy(dst, head_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    done = n;
  }
  if (done < count && pos_ == consumed_) {
    std::int64_t n = Pull(dst + done, count - done);
    pos_ += n;
    done += n;
  }
  return done;
}

sf_count_t PipeSource::Seek(sf_count_t offset, int whence) {
  std::int64_t to = offset;
  if (whence == SEEK_CUR) to += pos_;
  // Only what has come and is kept can be gone back to. Going forward
  // within the part kept reads on (a header's chunks skipped); beyond it,
  // it fails: the readers that try it (past the samples, to the chunks after
  // them) take the failure as the end of the header, where skipping would
  // throw the samples away.
  const auto kept = static_cast<std::int64_t>(head_.size());
  if (whence == SEEK_END || to < 0 || (to < consumed_ && to >= kept)) return -1;
  if (to > consumed_) {
    if (to > kHeadBytes) return -1;
    Pull(nullptr, to - consumed_);
    if (to > consumed_) return -1;  // the stream ended before
  }
  pos_ = to;
  return to;
}

std::vector<unsigned char> PeekPipe(int fd, std::size_t n) {
  std::vector<unsigned char> out;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return out;
  ssize_t got = 0;
  for (;;) {
    // tee copies what the pipe holds now, from its start, and waits while it
    // holds nothing; fewer bytes than asked for are looked at again, until
    // the writer has closed its end.
    got = tee(fd, p[1], n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || static_cast<std::size_t>(got) >= n) break;
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 0) == 1 && (pf.revents & POLLHUP)) break;
    std::vector<unsigned char> copy(static_cast<std::size_t>(got));
    if (::read(p[0], copy.data(), copy.size()) != got) {
      got = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (got > 0) {
    out.resize(static_cast<std::size_t>(got));
    if (::read(p[0], out.data(), out.size()) != got) out.clear();
  }
  close(p[0]);
  close(p[1]);
  return out;
}

}  // namespace nuvsfilter
