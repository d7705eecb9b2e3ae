// SPDX-License-Identifier: BSD-3-Clause
// The many-channel kernels of every code path, declared in each path's
// namespace, for the path's entry and for tests that call one path directly.
// Callers guarantee a call that FilterChannels' checks pass, with at least
// one channel and one sample.
#ifndef NUV_LANES_LANES_KERNELS_H
#define NUV_LANES_LANES_KERNELS_H

#include "frame/path.h"
#include "lanes/lanes.h"

namespace nuv {
// clang-format off
NUV_IN_EVERY_PATH(
namespace lanes {
// A cascade of any number of sections.
void CascadeLanes(const ChannelsCall& call);
// A direct form of any order.
void DirectLanes(const ChannelsCall& call);
}  // namespace lanes
// The kernel for the call's filter form.
void FilterChannelsOnPath(const ChannelsCall& call);
)
// clang-format on
}  // namespace nuv

#endif
