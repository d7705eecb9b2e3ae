// SPDX-License-Identifier: BSD-3-Clause
#include "pipesink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "chain.h"
#include "declared.h"

namespace nuvsfilter {

namespace {
// More than any header libsndfile writes before the samples.
const std::int64_t kHeld = 1 << 16;
}  // namespace

PipeSink::PipeSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

SF_VIRTUAL_IO* PipeSink::Io() { return VirtualIo<PipeSink>::Of(); }

void PipeSink::ThrowIfFailed() const {
  if (error_) throw UsageError("cannot write '" + name_ + "': " + std::strerror(error_));
}

sf_count_t PipeSink::Length() { return end_; }

sf_count_t PipeSink::Tell() { return pos_; }

sf_count_t PipeSink::Seek(sf_count_t offset, int whence) {
  std::int64_t to = offset + (whence == SEEK_CUR ? pos_ : whence == SEEK_END ? end_ : 0);
  if (to < 0) return -1;
  pos_ = to;
  return to;
}

sf_count_t PipeSink::Read(void* ptr, sf_count_t count) {
  if (released_ || pos_ >= static_cast<std::int64_t>(held_.size())) return 0;
  std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(held_.size()) - pos_);
  std::memcpy(ptr, held_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

void PipeSink::Send(const unsigned char* p, std::size_t n) {
  while (n && !error_ && !abandoned_) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    sent_ += w;
  }
}

void PipeSink::Release(bool final) {
  if (released_) return;
  released_ = true;
  if (!final) MarkLengthUnknown(held_);
  Send(held_.data(), held_.size());
  held_.clear();
  held_.shrink_to_fit();
}

sf_count_t PipeSink::Write(const void* ptr, sf_count_t count) {
  const auto* p = static_cast<const unsigned char*>(ptr);
  const std::int64_t from = pos_, to = pos_ + count;
  pos_ = to;
  end_ = std::max(end_, to);
  if (!released_ && to <= kHeld) {
    if (static_cast<std::int64_t>(held_.size()) < to) held_.resize(static_cast<std::size_t>(to));
    std::memcpy(held_.data() + from, p, static_cast<std::size_t>(count));
    return count;
  }
  if (!released_) {
    // The samples pass the part held back: it goes out, and this write after it.
    if (static_cast<std::int64_t>(held_.size()) < from) held_.resize(static_cast<std::size_t>(from));
    std::int64_t into = std::max<std::int64_t>(0, static_cast<std::int64_t>(held_.size()) - from);
    into = std::min<std::int64_t>(into, count);
    std::memcpy(held_.data() + from, p, static_cast<std::size_t>(into));
    Release(false);
    Send(p + into, static_cast<std::size_t>(count - into));
    return count;
  }
  // What libsndfile rewrites of what has gone out (the header's lengths at
  // the end) cannot reach the reader; everything else follows in order.
  if (to <= sent_) return count;
  if (from != sent_ && from < sent_) {
    const std::int64_t skip = sent_ - from;
    Send(p + skip, static_cast<std::size_t>(count - skip));
  } else if (from == sent_) {
    Send(p, static_cast<std::size_t>(count));
  } else {
    error_ = ESPIPE;  // a gap, which a stream cannot hold
  }
  return count;
}

void PipeSink::Finish() {
  Release(true);
  ThrowIfFailed();
}

}  // namespace nuvsfilter
