// SPDX-License-Identifier: BSD-3-Clause
// The many-channel filtering of one path, behind FilterChannels' checks.
#include "frame/path.h"
#include "lanes/lanes_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

// Where channels share cache lines (interleaved frames), the call goes in
// pieces of time, every channel group through a piece before the next, so
// that a piece of all channels (about 256 KiB of input and output) stays in
// the cache while the groups take their lanes from it: a group that ran
// through the whole signal alone would bring every line of an array beyond
// the caches in once per group. Rows go whole, each group streaming its own. The delay lines carry each
// channel from piece to piece with the bits of one call.
constexpr int kPieceSamples = 32768;  // channels x steps of a piece
constexpr int kMinPieceSteps = 512;

// Channels share cache lines when they lie closer than a line apart.
bool SharesLines(const ChannelLayout& s) { return s.channelStride > -64 && s.channelStride < 64; }

}  // namespace

void FilterChannelsOnPath(const ChannelsCall& call) {
  const int byChannels = kPieceSamples / call.channels;
  const bool pieces = SharesLines(call.src) || SharesLines(call.dst);
  const int steps = !pieces ? call.length : byChannels > kMinPieceSteps ? byChannels : kMinPieceSteps;
  for (int t0 = 0; t0 < call.length; t0 += steps) {
    ChannelsCall piece = call;
    piece.length = call.length - t0 < steps ? call.length - t0 : steps;
    piece.src.base = static_cast<const unsigned char*>(call.src.base) + t0 * call.src.sampleStride;
    piece.dst.base = static_cast<const unsigned char*>(call.dst.base) + t0 * call.dst.sampleStride;
    if (call.filter->kind == NuvIIRKindBiQuad)
      lanes::CascadeLanes(piece);
    else
      lanes::DirectLanes(piece);
  }
}

NUV_PATH_END
