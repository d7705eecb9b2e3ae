// SPDX-License-Identifier: BSD-3-Clause
#ifndef NUV_API_EXPORT_H
#define NUV_API_EXPORT_H

#include "nuvs.h"

// Hosts on 32-bit x86 may call with a stack aligned to 4 bytes only; the
// exports realign it so that vector spills inside the library never fault.
//
// Clang (14) realigns the frame of such a function but still assumes the
// caller's argument area to be 16-byte aligned, and may copy the arguments on
// with an aligned 16-byte load that faults; NUV_ARG_WORD passes an argument
// through a general register, which keeps every load of it a 4-byte one.
#if defined(__i386__)
#define NUV_ENTRY extern "C" NUVS_API __attribute__((force_align_arg_pointer))
#define NUV_ARG_WORD(x) __asm__("" : "+r"(x))
#else
#define NUV_ENTRY extern "C" NUVS_API
#define NUV_ARG_WORD(x) ((void)0)
#endif

#endif
