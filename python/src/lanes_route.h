// SPDX-License-Identifier: BSD-3-Clause
// Three or more channels through the library's lanes: channels side by side
// in the lanes of a vector, each lane doing exactly the per-sample
// recursion's operations, so that a channel's bits are those of the channel
// filtered alone sample by sample, whatever its neighbours, its layout or
// the thread that takes it. The lanes read and write the caller's arrays
// through their strides: no copy of the signal.
#ifndef NUVS_PY_LANES_ROUTE_H
#define NUVS_PY_LANES_ROUTE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "design.h"

namespace nuvs_py {

// Sample t of channel c at base + c*channel + t*sample (bytes).
struct Strided {
  const void* base;
  std::ptrdiff_t channel;
  std::ptrdiff_t sample;
};

// A design ready for the lanes: one state that holds the filter for every
// channel and thread (the lanes read its taps and never write it), so that
// a stream of short pieces initialises it once.
class LaneFilter {
 public:
  explicit LaneFilter(const Design& d);
  LaneFilter(const LaneFilter&) = delete;
  LaneFilter& operator=(const LaneFilter&) = delete;

  // Filters `channels` channels of n samples from x to y (y may be x with
  // the same strides), each from its row of rows (channels x delayLen, in
  // the library's order), leaving each row as the line after its last
  // sample. On the calling thread as it is when `threads` is 1; otherwise
  // on that many threads in blocks of whole vectors of channels (call with
  // the GIL held; it is given up meanwhile). Throws std::runtime_error with
  // the library's status text should the library refuse.
  void Run(const Strided& x, const Strided& y, std::int64_t channels, std::int64_t n, double* rows, int threads) const;

 private:
  void Block(const Strided& x, const Strided& y, std::int64_t first, std::int64_t last, std::int64_t n,
             double* rows) const;

  const Design& design_;
  std::unique_ptr<unsigned char[]> buf_;
  NuvsIIRState_64f* filter_ = nullptr;  // null for a pure gain
};

}  // namespace nuvs_py

#endif
