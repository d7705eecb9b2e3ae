/* SPDX-License-Identifier: BSD-3-Clause */
/* The public header used from C: C types, C linkage, the named codes as
 * integer constants. The C++ test beside it calls these. */
#include <stddef.h>

#include "nuvs.h"

/* The exports with the argument lists they must have; a mismatch is a
 * compile error under -pedantic-errors. */
static NuvStatus (*const kSizeQuery)(int, int*) = nuvsIIRGetStateSize_BiQuad_64f;
static NuvStatus (*const kInit)(NuvsIIRState_64f**, const double*, int, const double*,
                                unsigned char*) = nuvsIIRInit_64f;
static NuvStatus (*const kInitBiQuad)(NuvsIIRState_64f**, const double*, int, const double*,
                                      unsigned char*) = nuvsIIRInit_BiQuad_64f;
static NuvStatus (*const kFilter)(const double*, double*, int, NuvsIIRState_64f*) = nuvsIIR_64f;
static const char* (*const kText)(NuvStatus) = nuvGetStatusString;

int NuvsFromCSizeQuery(int numBq, int* pBufferSize) { return kSizeQuery(numBq, pBufferSize); }

const char* NuvsFromCText(int status) { return kText(status); }

/* Statuses of argument checks made from C, one per export, in this order:
 * a null ppState for each initialisation, a null pDst, len 0. */
void NuvsFromCChecks(int out[4]) {
  double taps[6] = {1, 0, 0, 1, 0, 0};
  double samples[1] = {0};
  unsigned char buf[16];
  NuvsIIRState_64f* state = NULL;
  out[0] = kInit(NULL, taps, 2, NULL, buf);
  out[1] = kInitBiQuad(NULL, taps, 1, NULL, buf);
  out[2] = kFilter(samples, NULL, 1, state);
  out[3] = kFilter(samples, samples, 0, (NuvsIIRState_64f*)buf);
}

/* The named codes are integer constant expressions in C. */
int NuvsFromCClassify(NuvStatus status) {
  switch (status) {
    case nuvStsNoErr: return 0;
    case nuvStsNullPtrErr: return 1;
    case nuvStsIIROrderErr: return 2;
    case nuvStsUnknownCacheSize: return 3;
    default: return -1;
  }
}
