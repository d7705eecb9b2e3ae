// SPDX-License-Identifier: BSD-3-Clause
// A file written to a pipe as libsndfile writes it to a file (WAV, which it
// refuses on a pipe, and FLAC): the start is held back until the samples
// pass its end, and what libsndfile rewrites of what has gone out (the
// lengths in a header, at the end) is dropped. A file that outgrows the
// part held back goes out with a WAV header's lengths marked unknown, as
// sox marks them on a pipe (its readers, sox's and libsndfile's, then read
// to the end of the stream), and FLAC's STREAMINFO as it is at the start
// (no length, which FLAC allows); a shorter one goes out whole, with its
// final header, at the end.
#ifndef NUVS_FILTER_PIPESINK_H
#define NUVS_FILTER_PIPESINK_H

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

#include "virtual_io.h"

namespace nuvsfilter {

class PipeSink {
 public:
  PipeSink(int fd, std::string name);
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  // libsndfile's virtual I/O over this sink (user data: this).
  static SF_VIRTUAL_IO* Io();
  // Throws UsageError if a write failed (the writes themselves never fail
  // to libsndfile, whose encoders' error paths leak).
  void ThrowIfFailed() const;
  // After sf_close: sends what is held back, and throws if a write failed.
  void Finish();
  // The run has failed: nothing more goes out (what is held back neither).
  void Abandon() { abandoned_ = true; }

 private:
  friend struct VirtualIo<PipeSink>;
  sf_count_t Length();
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void* ptr, sf_count_t count);
  sf_count_t Write(const void* ptr, sf_count_t count);
  sf_count_t Tell();
  void Send(const unsigned char* p, std::size_t n);
  void Release(bool final);

  int fd_;
  std::string name_;
  std::vector<unsigned char> held_;  // bytes [0, held_.size()) until released
  bool released_ = false, abandoned_ = false;
  std::int64_t pos_ = 0, sent_ = 0, end_ = 0;
  int error_ = 0;
};

}  // namespace nuvsfilter

#endif
