// SPDX-License-Identifier: BSD-3-Clause
// The small-order direct kernel of the AVX paths (orders 2 to 8) on its own:
// four outputs per group straight from the source samples and the N outputs
// before them, through the library's runs (kernels/small_order_run.h), which
// its driver calls inside its blocks.
#include "frame/path.h"
#include "kernels/small_order_run.h"
#include "reference/block_kernels.h"
#include "state/record.h"

#if NUV_PATH_AVX_FAMILY

NUV_PATH_BEGIN

void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state) {
  if (m <= 0) return;
  const double* table = StateRegion(state, state->recurTable);
  const double* taps = StateRegion(state, state->taps);
  double last[kSmallOrderMax];
  switch (state->delayLen) {
    case 2: small_order::Run<2>(src, out, m, table, taps, out - 2, last); break;
    case 3: small_order::Run<3>(src, out, m, table, taps, out - 3, last); break;
    case 4: small_order::Run<4>(src, out, m, table, taps, out - 4, last); break;
    case 5: small_order::Run<5>(src, out, m, table, taps, out - 5, last); break;
    case 6: small_order::Run<6>(src, out, m, table, taps, out - 6, last); break;
    case 7: small_order::Run<7>(src, out, m, table, taps, out - 7, last); break;
    case 8: small_order::Run<8>(src, out, m, table, taps, out - 8, last); break;
    default: break;
  }
}

NUV_PATH_END

#endif
