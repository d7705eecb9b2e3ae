// SPDX-License-Identifier: BSD-3-Clause
// FilterChannels: the checks, then the chosen path's kernel. Baseline code.
#include "api/path_table.h"
#include "frame/cpu.h"
#include "lanes/lanes.h"
#include "state/record.h"

namespace nuv {

// Returns 0 for a null filter or any other kind, which FilterChannels uses as its test for a
// usable state.
int ChannelDelayLength(const NuvsIIRState_64f* filter) {
  if (!filter || (filter->kind != NuvIIRKindBiQuad && filter->kind != NuvIIRKindArbitrary)) return 0;
  return filter->delayLen;
}

NuvStatus FilterChannels(const ChannelsCall& call) {
  if (!call.filter) return nuvStsNullPtrErr;
  if (call.channels < 0 || call.length < 0) return nuvStsSizeErr;
  if (ChannelDelayLength(call.filter) == 0) return nuvStsContextMatchErr;
  // Tested before the base pointers, so an empty call succeeds even with null ones;
  // FilterChannelsOnPath divides by the channel count, so zero must stop here.
  if (call.channels == 0 || call.length == 0) return nuvStsNoErr;
  if (!call.src.base || !call.dst.base || !call.delays.base) return nuvStsNullPtrErr;
  // A negative path cannot index kPathOps, so selection comes first.
  if (CpuPath() < 0) SelectCpuPath();
  kPathOps[CpuPath()].filterChannels(call);
  return nuvStsNoErr;
}

}  // namespace nuv
