#include "state/size.h"

#include "state/record.h"

namespace nuv {

NuvStatus IIRStateSize(int count, std::uint32_t kind, int* pSize) {
  // In 64-bit arithmetic so that a size past the int range is seen, not wrapped.
  const std::int64_t n = count;
  const std::int64_t taps = (40 * n + 15) & ~std::int64_t{15};
  const std::int64_t delay = (16 * n + 15) & ~std::int64_t{15};
  const std::int64_t workDoubles = kind == NuvIIRKindBiQuad ? 1024 : 2048;
  const std::int64_t size = taps + delay + 8 * (32 * n + workDoubles) + 128;
  if (size > INT32_MAX) return nuvStsIIROrderErr;
  *pSize = static_cast<int>(size);
  return nuvStsNoErr;
}

}  // namespace nuv
