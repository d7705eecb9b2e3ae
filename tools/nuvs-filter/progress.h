// SPDX-License-Identifier: BSD-3-Clause
// The progress bar on stderr: shown only on a terminal, and only once the
// work has taken more than a moment.
#ifndef NUVS_FILTER_PROGRESS_H
#define NUVS_FILTER_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace nuvsfilter {

class Progress {
 public:
  // total: frames to do, or negative when unknown (no bar).
  Progress(std::int64_t total, bool enabled);
  ~Progress();
  void Update(std::int64_t done);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::int64_t total_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

}  // namespace nuvsfilter

#endif
