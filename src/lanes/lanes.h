// SPDX-License-Identifier: BSD-3-Clause
// Many channels through one filter at once, channel k in a lane of a vector:
// two channels per vector on the SSE paths, four on the AVX paths.
//
// Each lane does exactly the operations of the path's per-sample recursion,
// in the same order and fused only where that recursion fuses, so every
// channel's outputs and final delay line are bit for bit those of the channel
// filtered alone through the per-sample kernel of the same path (that is,
// through nuvsIIR_64f in calls of one sample). A channel's bits never depend
// on its neighbours, on the channel count or on the layout.
//
// This is an internal C++ interface for the package and the tool; the shared
// library's exports stay the five of nuvs.h. See docs/architecture.md.
#ifndef NUV_LANES_LANES_H
#define NUV_LANES_LANES_H

#include <cstddef>

#include "nuvs.h"

namespace nuv {

// Where a multi-channel signal lies: sample t of channel c at the byte
// address base + c*channelStride + t*sampleStride. Strides are in bytes, of
// any sign and size; addresses need no alignment.
//   rows of a C-order array (channel-major):  channelStride = row bytes, sampleStride = 8
//   interleaved frames (axis 0, audio files): channelStride = 8, sampleStride = frame bytes
struct ChannelLayout {
  const void* base;
  std::ptrdiff_t channelStride;
  std::ptrdiff_t sampleStride;
};

// Where the channels' delay lines lie: value j of channel c at
// base + c*channelStride + j*valueStride (bytes, any alignment). Each channel
// holds the library's delay line: d0, d1 of every section in section order
// for a cascade (2S values), d[0] .. d[N-1] for the direct form of order N.
struct DelayLayout {
  void* base;
  std::ptrdiff_t channelStride;
  std::ptrdiff_t valueStride;
};

// One call: `channels` channels of `length` samples from `src` into `dst`
// through the filter of `filter`, a state that nuvsIIRInit_64f or
// nuvsIIRInit_BiQuad_64f initialised (on any path). Only its kind, taps and
// order are read; the state itself is neither written nor advanced: each
// channel's delay line is in `delays`, read at the start and rewritten with
// the line after the last sample. dst may be src with the same strides (in
// place); otherwise dst, src and delays must not overlap.
struct ChannelsCall {
  const NuvsIIRState_64f* filter;
  int channels;
  int length;
  ChannelLayout src;
  ChannelLayout dst;  // base is written through
  DelayLayout delays;
};

// The fewest channels of a call for which the package and the tool take
// the lanes instead of the library's single-channel methods: one rule for
// both. Two channels lose in the lanes: on the AVX paths they leave half of
// a vector idle and run the per-sample recursion's chain, which the
// single-channel block methods hide (two rows of 2^19 samples through 8
// sections: 3.47 ms in the lanes, 2.28 ms one at a time).
constexpr int kLanesFromChannels = 3;

// The number of delay values per channel for the filter: 2S or N; 0 for a
// null state or one of neither form.
int ChannelDelayLength(const NuvsIIRState_64f* filter);

// Filters every channel on the chosen code path (selected first if no
// export has run yet). Checks, in order: filter null -> nuvStsNullPtrErr;
// channels or length negative -> nuvStsSizeErr; a state of neither form ->
// nuvStsContextMatchErr; then, when channels and length are both positive,
// src.base, dst.base or delays.base null -> nuvStsNullPtrErr. No channel or
// no sample is success with nothing written. A failed check writes nothing.
NuvStatus FilterChannels(const ChannelsCall& call);

}  // namespace nuv

#endif
