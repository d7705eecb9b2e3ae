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

  Expect(strcmp(nuvGetStatusString(nuvStsIIROrderErr), "nuvStsIIROrderErr: Order of an IIR filter is not valid.") == 0,
         "text of -25");
  Expect(strcmp(nuvGetStatusString(12345), "nuvStsUnknownStatusCodeErr: Unknown status code.") == 0,
         "text of an unknown code");

  if (failures) return 1;
  puts("nuvs consumer: ok");
  return 0;
}
