/*
 * nuvs: IIR filtering of 64-bit floating-point vectors on x86.
 *
 * Two filter forms: a cascade of biquad sections and one direct-form filter of
 * any order. The caller owns every buffer. Calling order:
 *   1. size the state buffer (nuvsIIRGetStateSize_BiQuad_64f, or the formula
 *      below for the arbitrary-order form) and allocate it;
 *   2. initialise a state inside it (nuvsIIRInit_BiQuad_64f or nuvsIIRInit_64f);
 *   3. call nuvsIIR_64f on consecutive pieces of the signal; the state carries
 *      the delay line from call to call;
 *   4. free the buffer: there is no release call.
 *
 * Every function checks its arguments in the order given below; the first
 * failing check decides the status and nothing is written through any pointer.
 * The library allocates nothing, starts no threads and keeps no global state
 * besides the code path chosen for the processor.
 */
#ifndef NUVS_H
#define NUVS_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NUVS_BUILDING)
#define NUVS_API __attribute__((visibility("default")))
#else
#define NUVS_API
#endif

/* 0 is success, negative values are errors, positive values warnings. */
typedef int NuvStatus;

/* Opaque filter state; it lives inside the caller's buffer. */
typedef struct NuvsIIRState_64f NuvsIIRState_64f;

/* The status codes that the library itself returns. */
enum {
  nuvStsNoErr = 0,
  nuvStsSizeErr = -6,
  nuvStsNullPtrErr = -8,
  nuvStsDivByZeroErr = -10,
  nuvStsContextMatchErr = -13,
  nuvStsIIROrderErr = -25
};

/*
 * Size in bytes of the buffer that nuvsIIRInit_BiQuad_64f needs for numBq
 * sections: align16(40*numBq) + 272*numBq + 8320 (9264 for three sections).
 * Checks: pBufferSize null -> nuvStsNullPtrErr; numBq < 1 -> nuvStsIIROrderErr;
 * a numBq whose size does not fit an int (numBq > 6882933) -> nuvStsIIROrderErr.
 * Writes: *pBufferSize on success only.
 */
NUVS_API NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize);

/*
 * Initialises a direct-form filter of the given order inside pBuf.
 * pTaps: 2*(order+1) values, b0..b[order] then a0..a[order].
 * pDlyLine: order initial delay values, or null for zeros.
 * pBuf: at least align16(40*order) + 272*order + 16512 bytes, any alignment
 *   (no function returns this size). The state is placed at the first 32-byte
 *   boundary of pBuf and its address is stored in *ppState.
 * Checks: pTaps, ppState or pBuf null -> nuvStsNullPtrErr; order < 1, or an
 * order whose buffer size does not fit an int (order > 6882907) ->
 * nuvStsIIROrderErr; then
 * a0 == 0 (+0.0 or -0.0) -> nuvStsDivByZeroErr, after *ppState, the record
 * and the delay line have been written (the state is then not usable).
 * pTaps and pDlyLine must not lie inside pBuf.
 */
NUVS_API NuvStatus nuvsIIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                                   const double* pDlyLine, unsigned char* pBuf);

/*
 * Initialises a cascade of numBq biquad sections inside pBuf.
 * pTaps: 6*numBq values, per section b0, b1, b2, a0, a1, a2.
 * pDlyLine: 2*numBq initial delay values (two per section), or null for zeros.
 * pBuf: at least the size that nuvsIIRGetStateSize_BiQuad_64f reports, any
 *   alignment. The state is placed at the first 32-byte boundary of pBuf and
 *   its address is stored in *ppState.
 * Checks: pTaps, ppState or pBuf null -> nuvStsNullPtrErr; numBq < 1, or a numBq
 * whose buffer size does not fit an int (numBq > 6882933) ->
 * nuvStsIIROrderErr; then,
 * section after section, a0 == 0 and then b0 == 0 -> nuvStsDivByZeroErr,
 * after *ppState, the record, the delay line and the taps of the earlier
 * sections have been written (the state is then not usable).
 * pTaps and pDlyLine must not lie inside pBuf.
 */
NUVS_API NuvStatus nuvsIIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                                          const double* pDlyLine, unsigned char* pBuf);

/*
 * Filters len samples from pSrc into pDst through pState and advances its
 * delay line. pDst may equal pSrc (in place); other overlaps are not supported.
 * Checks: pState, pSrc or pDst null -> nuvStsNullPtrErr; len < 1 ->
 * nuvStsSizeErr; a state of neither kind -> nuvStsContextMatchErr, with pDst
 * and the state untouched.
 */
NUVS_API NuvStatus nuvsIIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);

/*
 * The message text of any status code; unknown codes get the text of
 * nuvStsUnknownStatusCodeErr. The text is static and never null.
 */
NUVS_API const char* nuvGetStatusString(NuvStatus status);

#ifdef __cplusplus
}
#endif

#endif /* NUVS_H */
