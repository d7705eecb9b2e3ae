// SPDX-License-Identifier: BSD-3-Clause
// The bytes of an output file, written by us rather than by libsndfile:
// some of its encoders (MP3, the last flush of Ogg) drop the errors of
// their writes, so every write goes through here, where a failure is kept
// until the file is finished and then reported.
#ifndef NUVS_FILTER_SINK_H
#define NUVS_FILTER_SINK_H

#include <cstdint>
#include <string>

#include <sndfile.h>

#include "virtual_io.h"

namespace nuvsfilter {

class FileSink {
 public:
  // fd: a regular file open for writing, empty; name: for the messages.
  FileSink(int fd, std::string name);
  // Closes the descriptor if Finish() has not.
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // libsndfile's virtual I/O over this sink (user data: this).
  static SF_VIRTUAL_IO* Io();

  // Throws UsageError with the system's reason if a write has failed (the
  // writes themselves never fail to libsndfile).
  void ThrowIfFailed() const;
  // After sf_close: throws UsageError if a write failed, or if the file on
  // disk, once synced, is not as long as what was handed over; closes the
  // descriptor either way.
  void Finish();

 private:
  friend struct VirtualIo<FileSink>;
  sf_count_t Length();
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void* ptr, sf_count_t count);
  sf_count_t Write(const void* ptr, sf_count_t count);
  sf_count_t Tell();
  void Fail(int err);

  int fd_;
  std::string name_;
  std::int64_t pos_ = 0, end_ = 0;  // where the next write goes; the furthest byte written
  int error_ = 0;                   // the first errno of a failed write or seek
};

}  // namespace nuvsfilter

#endif
