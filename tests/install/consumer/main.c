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
    Expect(nuvsIIRInit_BiQuad_64f(&state, taps, 0, NULL, buf) == nuvStsIIROrderErr &&
               state == (NuvsIIRState_64f*)&size,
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

  {
    /* First order, b = {1, 1}, a = {2, -1}: normalised y[n] = 0.5 x[n] +
     * 0.5 x[n-1] + 0.5 y[n-1]. Its impulse response 0.5, 0.75, 0.375, 0.1875,
     * ... is exact in doubles on every code path. The buffer has exactly the
     * documented size align16(40) + 272 + 16512, one byte off a 32-byte
     * boundary, with guard bytes on both sides. */
    enum { kSize = 48 + 272 + 16512, kGuard = 64 };
    const double taps[4] = {1.0, 1.0, 2.0, -1.0};
    const double expected[6] = {0.5, 0.75, 0.375, 0.1875, 0.09375, 0.046875};
    double src[6] = {1, 0, 0, 0, 0, 0};
    double dst[6] = {0};
    unsigned char* raw = malloc(kSize + 2 * kGuard + 32);
    unsigned char* buf;
    NuvsIIRState_64f* state = NULL;
    size_t offset;
    int i;
    if (!raw) return 1;
    offset = (32 - (size_t)raw % 32) % 32 + 1;
    buf = raw + kGuard + offset;
    memset(raw, 0xA5, kSize + 2 * kGuard + 32);
    Expect(nuvsIIRInit_64f(&state, taps, 1, NULL, buf) == nuvStsNoErr, "arbitrary-order init");
    Expect((unsigned char*)state >= buf && (unsigned char*)state < buf + 32 && (size_t)state % 32 == 0,
           "state at the buffer's first 32-byte boundary");
    /* Two calls continue one signal. */
    Expect(nuvsIIR_64f(src, dst, 2, state) == nuvStsNoErr, "filter the first piece");
    Expect(nuvsIIR_64f(src + 2, dst + 2, 4, state) == nuvStsNoErr, "filter the second piece");
    for (i = 0; i < 6; ++i) Expect(dst[i] == expected[i], "impulse response");
    for (i = 0; i < kGuard + (int)offset; ++i) Expect(raw[i] == 0xA5, "nothing written before the buffer");
    for (i = 0; i < kGuard; ++i) Expect(buf[kSize + i] == 0xA5, "nothing written after the buffer");
    free(raw);
  }

  Expect(strcmp(nuvGetStatusString(nuvStsIIROrderErr), "nuvStsIIROrderErr: Order of an IIR filter is not valid.") == 0,
         "text of -25");
  Expect(strcmp(nuvGetStatusString(12345), "nuvStsUnknownStatusCodeErr: Unknown status code.") == 0,
         "text of an unknown code");

  if (failures) return 1;
  puts("nuvs consumer: ok");
  return 0;
}
