// SPDX-License-Identifier: BSD-3-Clause
// The process-attach hook: the shared library chooses its code path when it
// is loaded. Only the shared library links this file, so the tests, which
// link the internal library, also reach the lazy selection on first call.
#include "frame/cpu.h"

namespace {

__attribute__((constructor)) void NuvsProcessAttach() { nuv::SelectCpuPath(); }

}  // namespace
