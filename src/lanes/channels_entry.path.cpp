// SPDX-License-Identifier: BSD-3-Clause
// The many-channel filtering of one path, behind FilterChannels' checks.
#include "frame/path.h"
#include "lanes/lanes_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN

void FilterChannelsOnPath(const ChannelsCall& call) {
  if (call.filter->kind == NuvIIRKindBiQuad)
    lanes::CascadeLanes(call);
  else
    lanes::DirectLanes(call);
}

NUV_PATH_END
