// SPDX-License-Identifier: BSD-3-Clause
// The message table of the status family and its lookup. Baseline code: it
// runs on any processor and never goes through the path dispatch.
#include "api/status_table.h"

#include "api/export.h"

namespace nuv {
namespace {

// Ascending order of code. Each text is the code's name, ": " and one
// sentence, except the three rows of the library-loading procedure, which
// carry a text without a name; the "%s" of -9700 is returned unformatted.
constexpr StatusRow kRows[] = {
    {-9999, "nuvStsCpuNotSupportedErr: The processor is not supported."},
    {-9998, "nuvStsInplaceModeNotSupportedErr: The in-place mode is not supported."},
    {-9702, "No shared libraries were found in the Waterfall procedure"},
    {-9701, "No DLLs were found in the Waterfall procedure"},
    {-9700, "Error at loading of %s library"},
    {-234, "nuvStsIIRIIRLengthErr: Vector length for IIRIIR function is less than 3*(IIR order)"},
    {-233, "nuvStsWarpTransformTypeErr: The type of the warp transform is not valid."},
    {-232, "nuvStsExceededSizeErr: The requested size exceeds the largest size allowed."},
    {-231, "nuvStsWarpDirectionErr: The direction of the warp transform is not valid."},
    {-230, "nuvStsFilterTypeErr: The filter type is incorrect or not supported"},
    {-229, "nuvStsNormErr: The type of the norm is not valid."},
    {-228, "nuvStsAlgTypeErr: The type of the algorithm is not valid."},
    {-227, "nuvStsMisalignedOffsetErr: The offset is not aligned as required."},
    {-225, "nuvStsBorderErr: The type of the border is not valid."},
    {-224, "nuvStsDitherTypeErr: The type of dithering is not supported."},
    {-221, "nuvStsLoadDynErr: A dynamic library could not be loaded."},
    {-216, "nuvStsUnknownStatusCodeErr: Unknown status code."},
    {-214, "nuvStsLzoBrokenStreamErr: The compressed data stream is broken."},
    {-213, "nuvStsRoundModeNotSupportedErr: The rounding mode is not supported."},
    {-212, "nuvStsDecimateFractionErr: The decimation fraction is not supported."},
    {-211, "nuvStsWeightErr: A weight value is not valid."},
    {-210, "nuvStsQualityIndexErr: The quality index cannot be computed for these data."},
    {-209,
     "nuvStsIIRPassbandRippleErr: Ripple in passband for Chebyshev1 design is less than zero, equal to zero, or "
     "greater than 29."},
    {-208,
     "nuvStsFilterFrequencyErr: Cutoff frequency of filter is less than zero, equal to zero, or greater than 0.5."},
    {-206, "nuvStsIIRGenOrderErr: Order of the IIR filter for design is less than 1, or greater than 12."},
    {-205, "nuvStsConvergeErr: The algorithm does not converge."},
    {-204, "nuvStsSizeMatchMatrixErr: The sizes of the matrices do not match."},
    {-203, "nuvStsCountMatrixErr: The number of matrices is not valid."},
    {-202, "nuvStsRoiShiftMatrixErr: The shift of the matrix region is not valid."},
    {-200, "nuvStsSrcDataErr: The source data are not valid."},
    {-195, "nuvStsSingularErr: The matrix is singular."},
    {-194, "nuvStsSparseErr: The sparse data are not valid."},
    {-190, "nuvStsRegExpOptionsErr: The options of the regular expression are not valid."},
    {-189, "nuvStsRegExpErr: The regular expression is not valid."},
    {-188, "nuvStsRegExpMatchLimitErr: The match limit of the regular expression was exceeded."},
    {-187, "nuvStsRegExpQuantifierErr: A quantifier of the regular expression is not valid."},
    {-186, "nuvStsRegExpGroupingErr: A grouping of the regular expression is not valid."},
    {-185, "nuvStsRegExpBackRefErr: A back reference of the regular expression is not valid."},
    {-184, "nuvStsRegExpChClassErr: A character class of the regular expression is not valid."},
    {-183, "nuvStsRegExpMetaChErr: A metacharacter of the regular expression is not valid."},
    {-182, "nuvStsStrideMatrixErr: The stride of the matrix is not valid."},
    {-125, "nuvStsNoiseRangeErr: The range of the noise is not valid."},
    {-108, "nuvStsNotEvenStepErr: The step is not even."},
    {-107, "nuvStsHistoNofLevelsErr: The number of histogram levels is not valid."},
    {-106, "nuvStsLUTNofLevelsErr: The number of lookup-table levels is not valid."},
    {-60, "nuvStsChannelOrderErr: The order of the channels is not valid."},
    {-59, "nuvStsDataTypeErr: The data type is not valid or not supported."},
    {-58, "nuvStsQuadErr: The quadrangle is not valid."},
    {-57, "nuvStsRectErr: The rectangle is not valid."},
    {-56, "nuvStsCoeffErr: A coefficient is not valid."},
    {-55, "nuvStsNoiseValErr: The noise value is not valid."},
    {-54, "nuvStsDitherLevelsErr: The number of dithering levels is not valid."},
    {-53, "nuvStsNumChannelsErr: The number of channels is not valid."},
    {-52, "nuvStsCOIErr: The channel of interest is not valid."},
    {-51, "nuvStsDivisorErr: The divisor is not valid."},
    {-50, "nuvStsAlphaTypeErr: The type of the alpha channel is not valid."},
    {-49, "nuvStsGammaRangeErr: The gamma range is not valid."},
    {-47, "nuvStsChannelErr: The channel is not valid."},
    {-46, "nuvStsToneMagnErr: The magnitude of the tone is not valid."},
    {-45, "nuvStsToneFreqErr: The frequency of the tone is not valid."},
    {-44, "nuvStsTonePhaseErr: The phase of the tone is not valid."},
    {-43, "nuvStsTrnglMagnErr: The magnitude of the triangle wave is not valid."},
    {-42, "nuvStsTrnglFreqErr: The frequency of the triangle wave is not valid."},
    {-41, "nuvStsTrnglPhaseErr: The phase of the triangle wave is not valid."},
    {-40, "nuvStsTrnglAsymErr: The asymmetry of the triangle wave is not valid."},
    {-39, "nuvStsHugeWinErr: The window is too large."},
    {-38, "nuvStsJaehneErr: The parameters of the Jaehne pattern are not valid."},
    {-37, "nuvStsStrideErr: The stride is not valid."},
    {-36, "nuvStsEpsValErr: The epsilon value is not valid."},
    {-35, "nuvStsWtOffsetErr: The offset of the wavelet is not valid."},
    {-34, "nuvStsAnchorErr: The anchor point lies outside the mask."},
    {-33, "nuvStsMaskSizeErr: The size of the mask is not valid."},
    {-32, "nuvStsShiftErr: The shift value is not valid."},
    {-31, "nuvStsSampleFactorErr: The sampling factor is not valid."},
    {-30, "nuvStsSamplePhaseErr: The sampling phase is not valid."},
    {-29, "nuvStsFIRMRFactorErr: The multi-rate factor of an FIR filter is not valid."},
    {-28, "nuvStsFIRMRPhaseErr: The multi-rate phase of an FIR filter is not valid."},
    {-27, "nuvStsRelFreqErr: The relative frequency is not valid."},
    {-26, "nuvStsFIRLenErr: The length of an FIR filter is not valid."},
    {-25, "nuvStsIIROrderErr: Order of an IIR filter is not valid."},
    {-24, "nuvStsResizeFactorErr: The resize factor is not valid."},
    {-23, "nuvStsInterpolationErr: The interpolation mode is not valid."},
    {-22, "nuvStsMirrorFlipErr: The mirror or flip axis is not valid."},
    {-21, "nuvStsMoment00ZeroErr: The moment of order zero is zero."},
    {-20, "nuvStsThreshNegLevelErr: A threshold level is negative."},
    {-19, "nuvStsThresholdErr: The threshold is not valid."},
    {-18, "nuvStsFftFlagErr: The flag of the FFT is not valid."},
    {-17, "nuvStsFftOrderErr: The order of the FFT is not valid."},
    {-16, "nuvStsStepErr: The step is not valid."},
    {-15, "nuvStsLengthErr: The length is not valid."},
    {-14, "nuvStsNotSupportedModeErr: The mode is not supported."},
    {-13, "nuvStsContextMatchErr: Context parameter does not match the operation."},
    {-12, "nuvStsScaleRangeErr: The scale range is not valid."},
    {-11, "nuvStsOutOfRangeErr: An argument is out of range."},
    {-10, "nuvStsDivByZeroErr: An attempt to divide by zero."},
    {-9, "nuvStsMemAllocErr: Memory could not be allocated."},
    {-8, "nuvStsNullPtrErr: Null pointer error."},
    {-7, "nuvStsRangeErr: The range is not valid."},
    {-6, "nuvStsSizeErr: Incorrect value for data size."},
    {-5, "nuvStsBadArgErr: An argument is not valid."},
    {-4, "nuvStsNoMemErr: There is not enough memory for the operation."},
    {-2, "nuvStsErr: An unspecified error occurred."},
    {0, "nuvStsNoErr: No errors."},
    {1, "nuvStsNoOperation: No operation was performed."},
    {2, "nuvStsDivByZero: A division by zero occurred."},
    {3, "nuvStsSqrtNegArg: The square root of a negative value was taken."},
    {4, "nuvStsInvZero: The inverse of zero was taken."},
    {5, "nuvStsEvenMedianMaskSize: The size of the median mask is even."},
    {7, "nuvStsLnZeroArg: The logarithm of zero was taken."},
    {8, "nuvStsLnNegArg: The logarithm of a negative value was taken."},
    {9, "nuvStsNanArg: An argument is not a number."},
    {12, "nuvStsOverflow: An overflow occurred."},
    {17, "nuvStsUnderflow: An underflow occurred."},
    {18, "nuvStsSingularity: A singularity occurred."},
    {19, "nuvStsDomain: An argument lies outside the domain of the function."},
    {20, "nuvStsNonUlvanCpu: The target CPU is not Genuine Ulvan."},
    {21, "nuvStsCpuMismatch: The code does not match the processor."},
    {26, "nuvStsOvermuchStrings: There are too many strings."},
    {27, "nuvStsOverlongString: A string is too long."},
    {28, "nuvStsAffineQuadChanged: The quadrangle was changed to fit an affine transform."},
    {29, "nuvStsWrongIntersectROI: The region of interest does not intersect the image."},
    {30, "nuvStsWrongIntersectQuad: The quadrangle does not intersect the image."},
    {32, "nuvStsSrcSizeLessExpected: The source is smaller than expected."},
    {33, "nuvStsDstSizeLessExpected: The destination is smaller than expected."},
    {35, "nuvStsDoubleSize: A size was not a multiple of two and was rounded down."},
    {36, "nuvStsNotSupportedCpu: The CPU is not supported."},
    {37, "nuvStsUnknownCacheSize: The CPU is supported, but the size of the cache is unknown."},
    {38, "nuvStsSymKernelExpected: A symmetric kernel was expected."},
    {39, "nuvStsEvenMedianWeight: The sum of the median weights is even."},
    {40, "nuvStsWrongIntersectVOI: The volume of interest does not intersect the volume."},
    {43, "nuvStsWaterfall: A library was found by the Waterfall procedure."},
    {46, "nuvStsNoAntialiasing: Antialiasing is not supported."},
    {47, "nuvStsRepetitiveSrcData: The source data repeat."},
    {48, "nuvStsSizeWrn: The size is not the one expected."},
    {49, "nuvStsFeatureNotSupported: A requested processor feature is not supported."},
    {50, "nuvStsUnknownFeature: A requested processor feature is unknown."},
    {51, "nuvStsFeaturesCombination: The combination of processor features is not valid."},
    {52, "nuvStsAccurateModeNotSupported: The accurate mode is not supported."},
};

// Taken from the array itself, so that adding or removing a row moves the bound of the search, the
// check on the fallback row and the length given out by StatusTable together. A number written by
// hand could fall behind the table and hide its last rows or reach past its end.
constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Searches the table from the top at compile time and gives the index of the row that holds
// `code`, or kRowCount when no row does, so a caller must compare the result with kRowCount before
// using it as an index. The code itself cannot serve as an index, because the family has gaps:
// there is no row for -3 or for 6. For example, -9700 stops at index 4, after the rows of -9999,
// -9998, -9702 and -9701, while 6 runs through to kRowCount.
constexpr std::size_t RowOf(NuvStatus code) {
  // The loop tests the bound before it reads kRows[i]; the other way round, a code without a row
  // would read one element past the table, which a constant expression does not allow. It compares
  // for equality only, so it does not depend on the rows being in ascending order.
  std::size_t i = 0;
  while (i < kRowCount && kRows[i].code != code) ++i;
  // A match and a miss leave by the same return, and only the value tells them apart. Were a code
  // listed twice, the upper row would be found, as in the scan of nuvGetStatusString, and the text
  // of the lower one would not be reached by either.
  return i;
}

// The fallback for codes outside the family is a row of the table itself, so
// the lookup always ends with a text.
constexpr std::size_t kUnknownRow = RowOf(nuvStsUnknownStatusCodeErr);
// If the row of the unknown code were removed, RowOf would return kRowCount and the fallback in
// nuvGetStatusString would read past the table. This turns that into a failed build, so the lookup
// needs no check of its own at run time. It covers that one row only: neither the order of the
// rows nor a repeated code is checked here.
static_assert(kUnknownRow < kRowCount, "the table holds the row of unknown codes");

}  // namespace

// Gives code outside this file its way to walk the rows, since kRows sits in an unnamed namespace
// and cannot be named elsewhere. The length goes with the array because no row marks the end: a
// code of 0 is the ordinary row of nuvStsNoErr and could not be used as a terminator. The rows are
// constants with static storage, so they last as long as the library is loaded. They come in table
// order, from -9999 up to 52.
StatusTableView StatusTable() { return {kRows, kRowCount}; }

}  // namespace nuv

// Maps any status value to a text, including values that no row holds, so a caller can pass on
// whatever it received without checking it first. The result points to a string literal: the
// caller must neither free nor change it, and it stays valid while the library is loaded. Nothing
// is written or allocated, so threads may call this at the same time without a lock. Print the
// text as an argument and not as a format string, since the row of -9700 holds a raw "%s".
NUV_ENTRY const char* nuvGetStatusString(NuvStatus status) {
  // A plain scan from the top, which takes its bound from the array and so needs no kRowCount.
  // Errors come first in the table: a status of 0 passes every negative row before it returns
  // "nuvStsNoErr: No errors.", and the positive codes take longer still. The cost is at most one
  // comparison per row.
  for (const nuv::StatusRow& row : nuv::kRows)
    if (row.code == status) return row.text;
  // Reached only when no row matched. A status of -3, of 6 or of 1000 ends here and gets the text
  // of the unknown-code row, even where its sign would make it a warning. The same text comes back
  // for that row's own code, so the text alone does not tell a caller which of the two was passed
  // in.
  return nuv::kRows[nuv::kUnknownRow].text;
}
