#ifndef NUV_FRAME_EXPORT_H
#define NUV_FRAME_EXPORT_H

#include "nuvs.h"

// Hosts on 32-bit x86 may call with a stack aligned to 4 bytes only; the
// exports realign it so that vector spills inside the library never fault.
#if defined(__i386__)
#define NUVS_ENTRY extern "C" NUVS_API __attribute__((force_align_arg_pointer))
#else
#define NUVS_ENTRY extern "C" NUVS_API
#endif

#endif
