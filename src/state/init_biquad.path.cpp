#include "frame/path.h"
#include "frame/paths.h"

NUV_PATH_BEGIN

// Placeholder until the biquad initialisation lands.
NuvStatus InitBiQuad(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*, std::uint32_t) {
  return -14;
}

NUV_PATH_END
