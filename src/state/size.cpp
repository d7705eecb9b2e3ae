// SPDX-License-Identifier: BSD-3-Clause
#include "state/size.h"

#include "state/layout.h"

namespace nuv {

NuvStatus IIRStateSize(int count, std::uint32_t kind, int* pSize) {
  // The false cannot change the size: bufferBytes comes from kind and count alone, before
  // smallOrderTable is looked at.
  const std::int64_t size = LayoutOf(kind, count, false).bufferBytes;
  if (size > INT32_MAX) return nuvStsIIROrderErr;
  *pSize = static_cast<int>(size);
  return nuvStsNoErr;
}

}  // namespace nuv
