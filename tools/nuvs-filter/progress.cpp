// SPDX-License-Identifier: BSD-3-Clause
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace nuvsfilter {

namespace {
// Draws a bar of 40 cells on stderr from the share of work done. Update is cheap to call often: it
// returns early until 500 ms have passed, then redraws at most every 100 ms.
const auto kMoment = std::chrono::milliseconds(500);
const auto kRedraw = std::chrono::milliseconds(100);
const int kWidth = 40;
}  // namespace

Progress::Progress(std::int64_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0 && isatty(STDERR_FILENO)), start_(Clock::now()) {}

Progress::~Progress() { Finish(); }

void Progress::Update(std::int64_t done) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (now - start_ < kMoment || (shown_ && now - last_ < kRedraw)) return;
  last_ = now;
  shown_ = true;
  // Capped at 1 so the bar can't overrun; 250 of 1000 gives 10 cells and 25%.
  double f = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  int filled = static_cast<int>(f * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kWidth] = 0;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f s", bar, static_cast<int>(f * 100), seconds);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!shown_) return;
  // Makes a second call do nothing, as when the destructor follows an explicit Finish.
  shown_ = false;
  // Clear the bar's line.
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace nuvsfilter
