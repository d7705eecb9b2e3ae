#include "frame/path.h"
#include "frame/paths.h"

NUV_PATH_BEGIN

// Placeholder until the arbitrary-order driver lands.
void FilterArbitrary(const double*, double*, int, NuvsIIRState_64f*) {}

NUV_PATH_END
