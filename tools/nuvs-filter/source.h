// SPDX-License-Identifier: BSD-3-Clause
// A pipe read through libsndfile's virtual I/O. Some readers (FLAC's among
// them) look at the start of a stream and then go back to it, which a pipe
// cannot do: the start of the stream is kept, so going back into it works,
// and going forward reads on. Memory stays bounded by the part kept.
#ifndef NUVS_FILTER_SOURCE_H
#define NUVS_FILTER_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

#include "virtual_io.h"

namespace nuvsfilter {

class PipeSource {
 public:
  // fd: open for reading, not seekable; name: for the messages.
  PipeSource(int fd, std::string name);
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  // libsndfile's virtual I/O over this source (user data: this).
  static SF_VIRTUAL_IO* Io();
  int Fd() const { return fd_; }
  // The bytes of the stream's start that are kept (all of it when short).
  const std::vector<unsigned char>& Head() const { return head_; }
  // Bytes read from the pipe so far.
  std::int64_t Consumed() const { return consumed_; }
  // Throws UsageError with the reason if a read or a seek failed.
  void ThrowIfFailed() const;

 private:
  friend struct VirtualIo<PipeSource>;
  sf_count_t Length();
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void* ptr, sf_count_t count);
  sf_count_t Write(const void* ptr, sf_count_t count);
  sf_count_t Tell();
  // Reads up to count bytes from the pipe into dst (nullptr: discards them).
  std::int64_t Pull(unsigned char* dst, std::int64_t count);

  int fd_;
  std::string name_;
  std::vector<unsigned char> head_;
  std::int64_t pos_ = 0, consumed_ = 0;
  int error_ = 0;
};

// Up to n bytes from the start of the pipe fd, without taking them from it
// (tee(2) into a pipe of our own): at least n unless the stream is shorter;
// nothing when fd is not a pipe.
std::vector<unsigned char> PeekPipe(int fd, std::size_t n);

}  // namespace nuvsfilter

#endif
