/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * nuvs: IIR filtering of 64-bit floating-point vectors on x86.
 *
 * Two filter forms: a cascade of biquad sections and one direct-form filter of
 * any order. The caller owns every buffer. Calling order:
 *   1. size the state buffer (nuvsIIRGetStateSize_BiQuad_64f, or the formula
 *      at nuvsIIRInit_64f for the arbitrary-order form) and allocate it;
 *   2. initialise a state inside it (nuvsIIRInit_BiQuad_64f or nuvsIIRInit_64f);
 *   3. call nuvsIIR_64f on consecutive pieces of the signal; the state carries
 *      the delay line from call to call;
 *   4. free the buffer: there is no release call.
 *
 * Every function but nuvGetStatusString checks its arguments in the order given
 * below; the first failing check decides the status and nothing is written
 * through any pointer. Counts are 32-bit ints. The library allocates nothing,
 * starts no threads, takes no locks and keeps no global state besides what it
 * learnt about the processor. Distinct states may be used from different
 * threads at once; calls on one state must not overlap.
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

/* 0 is success, negative values are errors, positive values warnings. The
 * library's functions return only nuvStsNoErr, nuvStsSizeErr, nuvStsNullPtrErr,
 * nuvStsDivByZeroErr, nuvStsContextMatchErr and nuvStsIIROrderErr; the other
 * codes of the family exist for nuvGetStatusString. */
typedef int NuvStatus;

/* Opaque filter state; it lives inside the caller's buffer. */
typedef struct NuvsIIRState_64f NuvsIIRState_64f;

/* The named codes of the status family, in ascending order. The codes -9702,
 * -9701 and -9700 have a message text but no name. */
enum NuvStatusCode {
  nuvStsCpuNotSupportedErr = -9999,
  nuvStsInplaceModeNotSupportedErr = -9998,
  nuvStsIIRIIRLengthErr = -234,
  nuvStsWarpTransformTypeErr = -233,
  nuvStsExceededSizeErr = -232,
  nuvStsWarpDirectionErr = -231,
  nuvStsFilterTypeErr = -230,
  nuvStsNormErr = -229,
  nuvStsAlgTypeErr = -228,
  nuvStsMisalignedOffsetErr = -227,
  nuvStsBorderErr = -225,
  nuvStsDitherTypeErr = -224,
  nuvStsLoadDynErr = -221,
  nuvStsUnknownStatusCodeErr = -216,
  nuvStsLzoBrokenStreamErr = -214,
  nuvStsRoundModeNotSupportedErr = -213,
  nuvStsDecimateFractionErr = -212,
  nuvStsWeightErr = -211,
  nuvStsQualityIndexErr = -210,
  nuvStsIIRPassbandRippleErr = -209,
  nuvStsFilterFrequencyErr = -208,
  nuvStsIIRGenOrderErr = -206,
  nuvStsConvergeErr = -205,
  nuvStsSizeMatchMatrixErr = -204,
  nuvStsCountMatrixErr = -203,
  nuvStsRoiShiftMatrixErr = -202,
  nuvStsSrcDataErr = -200,
  nuvStsSingularErr = -195,
  nuvStsSparseErr = -194,
  nuvStsRegExpOptionsErr = -190,
  nuvStsRegExpErr = -189,
  nuvStsRegExpMatchLimitErr = -188,
  nuvStsRegExpQuantifierErr = -187,
  nuvStsRegExpGroupingErr = -186,
  nuvStsRegExpBackRefErr = -185,
  nuvStsRegExpChClassErr = -184,
  nuvStsRegExpMetaChErr = -183,
  nuvStsStrideMatrixErr = -182,
  nuvStsNoiseRangeErr = -125,
  nuvStsNotEvenStepErr = -108,
  nuvStsHistoNofLevelsErr = -107,
  nuvStsLUTNofLevelsErr = -106,
  nuvStsChannelOrderErr = -60,
  nuvStsDataTypeErr = -59,
  nuvStsQuadErr = -58,
  nuvStsRectErr = -57,
  nuvStsCoeffErr = -56,
  nuvStsNoiseValErr = -55,
  nuvStsDitherLevelsErr = -54,
  nuvStsNumChannelsErr = -53,
  nuvStsCOIErr = -52,
  nuvStsDivisorErr = -51,
  nuvStsAlphaTypeErr = -50,
  nuvStsGammaRangeErr = -49,
  nuvStsChannelErr = -47,
  nuvStsToneMagnErr = -46,
  nuvStsToneFreqErr = -45,
  nuvStsTonePhaseErr = -44,
  nuvStsTrnglMagnErr = -43,
  nuvStsTrnglFreqErr = -42,
  nuvStsTrnglPhaseErr = -41,
  nuvStsTrnglAsymErr = -40,
  nuvStsHugeWinErr = -39,
  nuvStsJaehneErr = -38,
  nuvStsStrideErr = -37,
  nuvStsEpsValErr = -36,
  nuvStsWtOffsetErr = -35,
  nuvStsAnchorErr = -34,
  nuvStsMaskSizeErr = -33,
  nuvStsShiftErr = -32,
  nuvStsSampleFactorErr = -31,
  nuvStsSamplePhaseErr = -30,
  nuvStsFIRMRFactorErr = -29,
  nuvStsFIRMRPhaseErr = -28,
  nuvStsRelFreqErr = -27,
  nuvStsFIRLenErr = -26,
  nuvStsIIROrderErr = -25,
  nuvStsResizeFactorErr = -24,
  nuvStsInterpolationErr = -23,
  nuvStsMirrorFlipErr = -22,
  nuvStsMoment00ZeroErr = -21,
  nuvStsThreshNegLevelErr = -20,
  nuvStsThresholdErr = -19,
  nuvStsFftFlagErr = -18,
  nuvStsFftOrderErr = -17,
  nuvStsStepErr = -16,
  nuvStsLengthErr = -15,
  nuvStsNotSupportedModeErr = -14,
  nuvStsContextMatchErr = -13,
  nuvStsScaleRangeErr = -12,
  nuvStsOutOfRangeErr = -11,
  nuvStsDivByZeroErr = -10,
  nuvStsMemAllocErr = -9,
  nuvStsNullPtrErr = -8,
  nuvStsRangeErr = -7,
  nuvStsSizeErr = -6,
  nuvStsBadArgErr = -5,
  nuvStsNoMemErr = -4,
  nuvStsErr = -2,
  nuvStsNoErr = 0,
  nuvStsNoOperation = 1,
  nuvStsDivByZero = 2,
  nuvStsSqrtNegArg = 3,
  nuvStsInvZero = 4,
  nuvStsEvenMedianMaskSize = 5,
  nuvStsLnZeroArg = 7,
  nuvStsLnNegArg = 8,
  nuvStsNanArg = 9,
  nuvStsOverflow = 12,
  nuvStsUnderflow = 17,
  nuvStsSingularity = 18,
  nuvStsDomain = 19,
  nuvStsNonUlvanCpu = 20,
  nuvStsCpuMismatch = 21,
  nuvStsOvermuchStrings = 26,
  nuvStsOverlongString = 27,
  nuvStsAffineQuadChanged = 28,
  nuvStsWrongIntersectROI = 29,
  nuvStsWrongIntersectQuad = 30,
  nuvStsSrcSizeLessExpected = 32,
  nuvStsDstSizeLessExpected = 33,
  nuvStsDoubleSize = 35,
  nuvStsNotSupportedCpu = 36,
  nuvStsUnknownCacheSize = 37,
  nuvStsSymKernelExpected = 38,
  nuvStsEvenMedianWeight = 39,
  nuvStsWrongIntersectVOI = 40,
  nuvStsWaterfall = 43,
  nuvStsNoAntialiasing = 46,
  nuvStsRepetitiveSrcData = 47,
  nuvStsSizeWrn = 48,
  nuvStsFeatureNotSupported = 49,
  nuvStsUnknownFeature = 50,
  nuvStsFeaturesCombination = 51,
  nuvStsAccurateModeNotSupported = 52
};

/*
 * Size in bytes of the buffer that nuvsIIRInit_BiQuad_64f needs for numBq
 * sections: align16(40*numBq) + 272*numBq + 8320, where align16 rounds up to a
 * multiple of 16 (8640 for one section, 9264 for three). It includes the room
 * for aligning the state, so any buffer address will do.
 * Checks, in order: pBufferSize null -> nuvStsNullPtrErr; numBq < 1 ->
 * nuvStsIIROrderErr; numBq > 6882933, whose size would not fit an int ->
 * nuvStsIIROrderErr.
 * Writes: *pBufferSize, on success only.
 */
NUVS_API NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize);

/*
 * Initialises a direct-form filter of the given order inside pBuf.
 * pTaps: 2*(order+1) values, b0..b[order] then a0..a[order]; they are
 *   normalised by a0.
 * Accuracy: run high orders as a cascade of biquad sections
 * (nuvsIIRInit_BiQuad_64f), which keeps nearly full precision, since a direct
 * form of high order is ill-conditioned (its poles move far for tiny changes
 * of the taps). For a filter whose four-output block methods would lose digits
 * that way, this call chooses the per-sample recursion for every output, which
 * is slower and as accurate as the direct form allows.
 * pDlyLine: order initial delay values, or null for zeros.
 * pBuf: at least align16(40*order) + 272*order + 16512 bytes, any alignment.
 *   No function returns this size. pTaps and pDlyLine must not lie inside it.
 * Checks, in order: pTaps, ppState or pBuf null -> nuvStsNullPtrErr (pDlyLine
 * is not checked); order < 1, or order > 6882907, whose buffer size would not
 * fit an int -> nuvStsIIROrderErr; a0 == 0 (+0.0 or -0.0; a NaN passes) ->
 * nuvStsDivByZeroErr.
 * Writes: *ppState, the address of the state, which is the first 32-byte
 * boundary in pBuf; the state inside pBuf. After nuvStsDivByZeroErr, *ppState,
 * the state's record and its delay line have been written, and the record is
 * marked so that nuvsIIR_64f refuses the state with nuvStsContextMatchErr
 * until an initialisation succeeds. The state is bound to its address: a copy of the buffer elsewhere
 * must be initialised again.
 */
NUVS_API NuvStatus nuvsIIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order, const double* pDlyLine,
                                   unsigned char* pBuf);

/*
 * Initialises a cascade of numBq biquad sections inside pBuf.
 * pTaps: 6*numBq values, per section b0, b1, b2, a0, a1, a2; each section is
 *   normalised by its a0.
 * pDlyLine: 2*numBq initial delay values (two per section), or null for zeros.
 * pBuf: at least the size that nuvsIIRGetStateSize_BiQuad_64f reports, any
 *   alignment. pTaps and pDlyLine must not lie inside it.
 * Checks, in order: pTaps, ppState or pBuf null -> nuvStsNullPtrErr (pDlyLine
 * is not checked); numBq < 1, or numBq > 6882933, whose buffer size would not
 * fit an int -> nuvStsIIROrderErr; then section after section a0 == 0 and then
 * b0 == 0 (+0.0 or -0.0; a NaN passes) -> nuvStsDivByZeroErr.
 * Writes: *ppState, the address of the state, which is the first 32-byte
 * boundary in pBuf; the state inside pBuf. After nuvStsDivByZeroErr, *ppState,
 * the state's record, its delay line and the taps of the sections before the
 * failing one have been written, and the record is marked so that
 * nuvsIIR_64f refuses the state with nuvStsContextMatchErr until an
 * initialisation succeeds. The state is bound to its address: a copy of the
 * buffer elsewhere must be initialised again.
 */
NUVS_API NuvStatus nuvsIIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                                          const double* pDlyLine, unsigned char* pBuf);

/*
 * Filters len samples from pSrc into pDst through pState, a state that one of
 * the two initialisations made, and advances its delay line, so that
 * consecutive calls continue one signal. pDst may equal pSrc (in place); other
 * overlaps are not supported.
 * Checks, in order: pState, pSrc or pDst null -> nuvStsNullPtrErr; len < 1 ->
 * nuvStsSizeErr; a state of neither filter form, or one whose initialisation
 * was refused -> nuvStsContextMatchErr.
 * Writes: pDst[0..len-1] and the state's delay line and work space, on success
 * only. A state damaged by the caller but of a valid form is not detected.
 */
NUVS_API NuvStatus nuvsIIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);

/*
 * The message text of any status code: the code's name, ": " and a sentence.
 * Codes outside the family get the text of nuvStsUnknownStatusCodeErr. The
 * text is static, constant and never null; the "%s" in the text of -9700 is
 * returned as it stands. Checks nothing, writes nothing, cannot fail.
 */
NUVS_API const char* nuvGetStatusString(NuvStatus status);

#ifdef __cplusplus
}
#endif

#endif /* NUVS_H */
