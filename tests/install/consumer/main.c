/* SPDX-License-Identifier: BSD-3-Clause */
/* A host program built against the installed library only: the installed
 * header, the installed shared library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nuvs.h>

static int failures = 0;

static void Expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* Initialises a state of the given form in a buffer of exactly `bytes` bytes,
 * one byte past a 32-byte boundary and between guard bytes, filters an
 * impulse in two calls and compares with the first-order recursion, applied
 * `stages` times. All values are short dyadic fractions, so every code path
 * and every method computes them exactly. */
static void FilterImpulse(int biquad, const double* taps, int stages, int bytes) {
  enum { kLen = 40, kGuard = 64 };
  double src[kLen] = {1.0};
  double dst[kLen];
  double expected[kLen];
  unsigned char* raw = malloc((size_t)bytes + 2 * kGuard + 32);
  unsigned char* buf;
  NuvsIIRState_64f* state = NULL;
  NuvStatus st;
  size_t offset;
  int i, k;
  if (!raw) {
    Expect(0, "allocation");
    return;
  }
  memcpy(expected, src, sizeof src);
  for (k = 0; k < stages; ++k) {
    double x1 = 0.0, y1 = 0.0;
    for (i = 0; i < kLen; ++i) {
      const double x = expected[i];
      expected[i] = 0.5 * x + 0.5 * x1 + 0.5 * y1;
      x1 = x;
      y1 = expected[i];
    }
  }
  offset = (32 - (size_t)raw % 32) % 32 + 1;
  buf = raw + kGuard + offset;
  memset(raw, 0xA5, (size_t)bytes + 2 * kGuard + 32);
  st = biquad ? nuvsIIRInit_BiQuad_64f(&state, taps, stages, NULL, buf) : nuvsIIRInit_64f(&state, taps, 1, NULL, buf);
  Expect(st == nuvStsNoErr, biquad ? "biquad init" : "arbitrary-order init");
  if (st != nuvStsNoErr) {
    free(raw);
    return;
  }
  Expect((unsigned char*)state >= buf && (unsigned char*)state < buf + 32 && (size_t)state % 32 == 0,
         "state at the buffer's first 32-byte boundary");
  /* Two calls continue one signal. */
  Expect(nuvsIIR_64f(src, dst, 3, state) == nuvStsNoErr, "filter the first piece");
  Expect(nuvsIIR_64f(src + 3, dst + 3, kLen - 3, state) == nuvStsNoErr, "filter the second piece");
  for (i = 0; i < kLen && dst[i] == expected[i]; ++i) {
  }
  if (i < kLen) fprintf(stderr, "sample %d: %.17g, expected %.17g\n", i, dst[i], expected[i]);
  Expect(i == kLen, biquad ? "biquad impulse response" : "arbitrary-order impulse response");
  for (i = 0; i < kGuard + (int)offset && raw[i] == 0xA5; ++i) {
  }
  Expect(i == kGuard + (int)offset, "nothing written before the buffer");
  for (i = 0; i < kGuard && buf[bytes + i] == 0xA5; ++i) {
  }
  Expect(i == kGuard, "nothing written after the buffer");
  free(raw);
}

int main(void) {
  int size = -1;
  NuvStatus st = nuvsIIRGetStateSize_BiQuad_64f(3, &size);
  Expect(st == nuvStsNoErr && size == 9264, "size query for three sections");
  Expect(nuvsIIRGetStateSize_BiQuad_64f(3, NULL) == nuvStsNullPtrErr, "size query with a null pointer");
  size = 5;
  Expect(nuvsIIRGetStateSize_BiQuad_64f(0, &size) == nuvStsIIROrderErr && size == 5, "size query for no section");

  {
    /* One section b0, b1, b2, a0, a1, a2. */
    const double taps[6] = {0.5, 0.25, 0.125, 1.0, -0.5, 0.25};
    unsigned char* buf = malloc(9264);
    NuvsIIRState_64f* state = (NuvsIIRState_64f*)&size;
    double src[4] = {1, 2, 3, 4};
    double dst[4] = {7, 7, 7, 7};
    int i;
    Expect(buf != NULL, "allocation");
    if (!buf) return 1;
    Expect(nuvsIIRInit_BiQuad_64f(NULL, taps, 1, NULL, buf) == nuvStsNullPtrErr, "init with a null ppState");
    Expect(nuvsIIRInit_BiQuad_64f(&state, taps, 0, NULL, buf) == nuvStsIIROrderErr && state == (NuvsIIRState_64f*)&size,
           "init with no section leaves *ppState alone");
    Expect(nuvsIIRInit_64f(&state, taps, 1, NULL, NULL) == nuvStsNullPtrErr, "init with a null buffer");

    /* A buffer that no initialisation has touched holds no state kind. */
    memset(buf, 0, 9264);
    Expect(nuvsIIR_64f(src, dst, 4, (NuvsIIRState_64f*)buf) == nuvStsContextMatchErr, "filter without a state");
    Expect(nuvsIIR_64f(src, dst, 0, (NuvsIIRState_64f*)buf) == nuvStsSizeErr, "filter of no samples");
    Expect(nuvsIIR_64f(src, NULL, 4, (NuvsIIRState_64f*)buf) == nuvStsNullPtrErr, "filter into null");
    for (i = 0; i < 4; ++i) Expect(dst[i] == 7, "refused filter calls leave the output alone");
    free(buf);
  }

  /* First order, b = {1, 1}, a = {2, -1}: normalised y[n] = 0.5 x[n] +
   * 0.5 x[n-1] + 0.5 y[n-1], once as an arbitrary-order filter and once as a
   * cascade of two such sections (b2 = a2 = 0). */
  {
    const double arbitrary[4] = {1.0, 1.0, 2.0, -1.0};
    const double sections[12] = {1.0, 1.0, 0.0, 2.0, -1.0, 0.0, 1.0, 1.0, 0.0, 2.0, -1.0, 0.0};
    Expect(nuvsIIRGetStateSize_BiQuad_64f(2, &size) == nuvStsNoErr, "size query for two sections");
    FilterImpulse(0, arbitrary, 1, 48 + 272 + 16512);
    FilterImpulse(1, sections, 2, size);
  }

  Expect(strcmp(nuvGetStatusString(nuvStsIIROrderErr), "nuvStsIIROrderErr: Order of an IIR filter is not valid.") == 0,
         "text of -25");
  Expect(strcmp(nuvGetStatusString(12345), "nuvStsUnknownStatusCodeErr: Unknown status code.") == 0,
         "text of an unknown code");

  if (failures) return 1;
  puts("nuvs consumer: ok");
  return 0;
}
