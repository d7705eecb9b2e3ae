// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "api/status_table.h"
#include "nuvs.h"

namespace {

// The fallback text, spelled out here so that the lookup tests do not take their expected words
// from the table under test. It is both the text of the row for -216 and the answer for a code
// that has no row, so a change of wording in the table has to be made here too.
const char kUnknownText[] = "nuvStsUnknownStatusCodeErr: Unknown status code.";

// These three rows hold a bare message with no "name: " in front. The format test counts them and
// checks only that the prefix is absent, and the header comparison leaves them out because its
// list has no constant for them.
bool Nameless(int code) { return code == -9702 || code == -9701 || code == -9700; }

// A plain scan from the first row, so it finds a row even if the table is out of order and shares
// nothing with the lookup it is used to check. It returns a pointer into the table itself, which
// lets callers compare text addresses, or null when no row has the code.
const nuv::StatusRow* FindRow(int code) {
  const nuv::StatusTableView t = nuv::StatusTable();
  for (std::size_t i = 0; i < t.size; ++i)
    if (t.rows[i].code == code) return &t.rows[i];
  return nullptr;
}

TEST(StatusTable, HoldsTheFamilyOnceInAscendingOrder) {
  const nuv::StatusTableView t = nuv::StatusTable();
  // A fatal check, because the reads below need at least one row: with size 0, t.size - 1 would
  // wrap to a huge index. Adding or removing a row means changing this count.
  ASSERT_EQ(t.size, 138u);
  EXPECT_EQ(t.rows[0].code, -9999);
  EXPECT_EQ(t.rows[t.size - 1].code, 52);
  for (std::size_t i = 0; i < t.size; ++i) {
    ASSERT_NE(t.rows[i].text, nullptr) << "row " << i;
    // Row 0 has no predecessor, and i - 1 would wrap there. Comparing neighbours with a strict
    // less-than is enough for the whole table: it proves the order and also rules out a code held
    // twice.
    if (i > 0) {
      EXPECT_LT(t.rows[i - 1].code, t.rows[i].code) << "rows " << i - 1 << " and " << i;
    }
  }
}

// Every text is "<name>: <sentence>": the name is nuvSts and a mixed-case
// word, ends in Err exactly for the errors, and no two rows share it.
TEST(StatusTable, TextsAreNameColonSentence) {
  const nuv::StatusTableView t = nuv::StatusTable();
  std::set<std::string> names;
  int nameless = 0;
  for (std::size_t i = 0; i < t.size; ++i) {
    const int code = t.rows[i].code;
    const std::string text = t.rows[i].text;
    SCOPED_TRACE(text);
    if (Nameless(code)) {
      ++nameless;
      // The prefix may not occur anywhere in such a text, not just at its start.
      EXPECT_EQ(text.find("nuvSts"), std::string::npos);
      continue;
    }
    const std::size_t colon = text.find(": ");
    // Must stop here when there is no separator: npos + 2 wraps to 1, and the sentence would be
    // cut from the wrong place. For "nuvStsSizeErr: Incorrect value for data size." the colon is
    // at 13 and the sentence starts at 15.
    ASSERT_NE(colon, std::string::npos);
    const std::string name = text.substr(0, colon);
    const std::string sentence = text.substr(colon + 2);
    // Longer than the six characters of the prefix, so that name[6] below is a real character of
    // the word after it.
    ASSERT_GT(name.size(), 6u);
    EXPECT_EQ(name.compare(0, 6, "nuvSts"), 0);
    EXPECT_TRUE(name[6] >= 'A' && name[6] <= 'Z');
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold. The check also keeps underscores and spaces out of names.
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    const bool endsInErr = name.size() >= 3 && name.compare(name.size() - 3, 3, "Err") == 0;
    // The success code is the one exception: its name, nuvStsNoErr, ends in Err.
    if (code != 0) {
      // Checked in both directions: a negative code must have the ending, and a positive one, such
      // as 20 with nuvStsNonUlvanCpu, must not.
      EXPECT_EQ(endsInErr, code < 0) << name;
    }
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    ASSERT_FALSE(sentence.empty());
    EXPECT_TRUE(sentence[0] >= 'A' && sentence[0] <= 'Z');
    // With no second separator in the text, there is only one way to split it into name and
    // sentence.
    EXPECT_EQ(sentence.find(": "), std::string::npos);
  }
  // The loop skips these rows, so without the count a table that had lost one would still pass
  // here.
  EXPECT_EQ(nameless, 3);
}

// The constants of the public header and the table name the same codes.
TEST(StatusTable, AgreesWithTheHeaderConstants) {
  struct Named {
    const char* name;
    int code;
  };
// The name is made from the same token as the value, so the two cannot drift apart in the list.
#define NAMED(n) \
  { #n, n }
  const Named named[] = {
      NAMED(nuvStsCpuNotSupportedErr),
      NAMED(nuvStsInplaceModeNotSupportedErr),
      NAMED(nuvStsIIRIIRLengthErr),
      NAMED(nuvStsWarpTransformTypeErr),
      NAMED(nuvStsExceededSizeErr),
      NAMED(nuvStsWarpDirectionErr),
      NAMED(nuvStsFilterTypeErr),
      NAMED(nuvStsNormErr),
      NAMED(nuvStsAlgTypeErr),
      NAMED(nuvStsMisalignedOffsetErr),
      NAMED(nuvStsBorderErr),
      NAMED(nuvStsDitherTypeErr),
      NAMED(nuvStsLoadDynErr),
      NAMED(nuvStsUnknownStatusCodeErr),
      NAMED(nuvStsLzoBrokenStreamErr),
      NAMED(nuvStsRoundModeNotSupportedErr),
      NAMED(nuvStsDecimateFractionErr),
      NAMED(nuvStsWeightErr),
      NAMED(nuvStsQualityIndexErr),
      NAMED(nuvStsIIRPassbandRippleErr),
      NAMED(nuvStsFilterFrequencyErr),
      NAMED(nuvStsIIRGenOrderErr),
      NAMED(nuvStsConvergeErr),
      NAMED(nuvStsSizeMatchMatrixErr),
      NAMED(nuvStsCountMatrixErr),
      NAMED(nuvStsRoiShiftMatrixErr),
      NAMED(nuvStsSrcDataErr),
      NAMED(nuvStsSingularErr),
      NAMED(nuvStsSparseErr),
      NAMED(nuvStsRegExpOptionsErr),
      NAMED(nuvStsRegExpErr),
      NAMED(nuvStsRegExpMatchLimitErr),
      NAMED(nuvStsRegExpQuantifierErr),
      NAMED(nuvStsRegExpGroupingErr),
      NAMED(nuvStsRegExpBackRefErr),
      NAMED(nuvStsRegExpChClassErr),
      NAMED(nuvStsRegExpMetaChErr),
      NAMED(nuvStsStrideMatrixErr),
      NAMED(nuvStsNoiseRangeErr),
      NAMED(nuvStsNotEvenStepErr),
      NAMED(nuvStsHistoNofLevelsErr),
      NAMED(nuvStsLUTNofLevelsErr),
      NAMED(nuvStsChannelOrderErr),
      NAMED(nuvStsDataTypeErr),
      NAMED(nuvStsQuadErr),
      NAMED(nuvStsRectErr),
      NAMED(nuvStsCoeffErr),
      NAMED(nuvStsNoiseValErr),
      NAMED(nuvStsDitherLevelsErr),
      NAMED(nuvStsNumChannelsErr),
      NAMED(nuvStsCOIErr),
      NAMED(nuvStsDivisorErr),
      NAMED(nuvStsAlphaTypeErr),
      NAMED(nuvStsGammaRangeErr),
      NAMED(nuvStsChannelErr),
      NAMED(nuvStsToneMagnErr),
      NAMED(nuvStsToneFreqErr),
      NAMED(nuvStsTonePhaseErr),
      NAMED(nuvStsTrnglMagnErr),
      NAMED(nuvStsTrnglFreqErr),
      NAMED(nuvStsTrnglPhaseErr),
      NAMED(nuvStsTrnglAsymErr),
      NAMED(nuvStsHugeWinErr),
      NAMED(nuvStsJaehneErr),
      NAMED(nuvStsStrideErr),
      NAMED(nuvStsEpsValErr),
      NAMED(nuvStsWtOffsetErr),
      NAMED(nuvStsAnchorErr),
      NAMED(nuvStsMaskSizeErr),
      NAMED(nuvStsShiftErr),
      NAMED(nuvStsSampleFactorErr),
      NAMED(nuvStsSamplePhaseErr),
      NAMED(nuvStsFIRMRFactorErr),
      NAMED(nuvStsFIRMRPhaseErr),
      NAMED(nuvStsRelFreqErr),
      NAMED(nuvStsFIRLenErr),
      NAMED(nuvStsIIROrderErr),
      NAMED(nuvStsResizeFactorErr),
      NAMED(nuvStsInterpolationErr),
      NAMED(nuvStsMirrorFlipErr),
      NAMED(nuvStsMoment00ZeroErr),
      NAMED(nuvStsThreshNegLevelErr),
      NAMED(nuvStsThresholdErr),
      NAMED(nuvStsFftFlagErr),
      NAMED(nuvStsFftOrderErr),
      NAMED(nuvStsStepErr),
      NAMED(nuvStsLengthErr),
      NAMED(nuvStsNotSupportedModeErr),
      NAMED(nuvStsContextMatchErr),
      NAMED(nuvStsScaleRangeErr),
      NAMED(nuvStsOutOfRangeErr),
      NAMED(nuvStsDivByZeroErr),
      NAMED(nuvStsMemAllocErr),
      NAMED(nuvStsNullPtrErr),
      NAMED(nuvStsRangeErr),
      NAMED(nuvStsSizeErr),
      NAMED(nuvStsBadArgErr),
      NAMED(nuvStsNoMemErr),
      NAMED(nuvStsErr),
      NAMED(nuvStsNoErr),
      NAMED(nuvStsNoOperation),
      NAMED(nuvStsDivByZero),
      NAMED(nuvStsSqrtNegArg),
      NAMED(nuvStsInvZero),
      NAMED(nuvStsEvenMedianMaskSize),
      NAMED(nuvStsLnZeroArg),
      NAMED(nuvStsLnNegArg),
      NAMED(nuvStsNanArg),
      NAMED(nuvStsOverflow),
      NAMED(nuvStsUnderflow),
      NAMED(nuvStsSingularity),
      NAMED(nuvStsDomain),
      NAMED(nuvStsNonUlvanCpu),
      NAMED(nuvStsCpuMismatch),
      NAMED(nuvStsOvermuchStrings),
      NAMED(nuvStsOverlongString),
      NAMED(nuvStsAffineQuadChanged),
      NAMED(nuvStsWrongIntersectROI),
      NAMED(nuvStsWrongIntersectQuad),
      NAMED(nuvStsSrcSizeLessExpected),
      NAMED(nuvStsDstSizeLessExpected),
      NAMED(nuvStsDoubleSize),
      NAMED(nuvStsNotSupportedCpu),
      NAMED(nuvStsUnknownCacheSize),
      NAMED(nuvStsSymKernelExpected),
      NAMED(nuvStsEvenMedianWeight),
      NAMED(nuvStsWrongIntersectVOI),
      NAMED(nuvStsWaterfall),
      NAMED(nuvStsNoAntialiasing),
      NAMED(nuvStsRepetitiveSrcData),
      NAMED(nuvStsSizeWrn),
      NAMED(nuvStsFeatureNotSupported),
      NAMED(nuvStsUnknownFeature),
      NAMED(nuvStsFeaturesCombination),
      NAMED(nuvStsAccurateModeNotSupported),
  };
#undef NAMED
  // Filled from the header's side in the first loop, where a failed insert shows two constants
  // with one value, then used in the second loop to check the table's side.
  std::set<int> codes;
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    EXPECT_TRUE(codes.insert(n.code).second) << "code " << n.code << " twice";
    const nuv::StatusRow* row = FindRow(n.code);
    ASSERT_NE(row, nullptr) << "no row for " << n.code;
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test. The added ": " makes the whole name count: nuvStsDivByZero does not match the text of
    // nuvStsDivByZeroErr.
    EXPECT_EQ(std::string(row->text).rfind(std::string(n.name) + ": ", 0), 0u) << row->text;
  }
  const nuv::StatusTableView t = nuv::StatusTable();
  for (std::size_t i = 0; i < t.size; ++i)
    if (!Nameless(t.rows[i].code)) {
      // The reverse direction: a named row whose constant is not in the list above fails, so a new
      // status needs a NAMED line as well as its row.
      EXPECT_EQ(codes.count(t.rows[i].code), 1u) << t.rows[i].text;
    }
}

// Literal texts compared character by character through the public export, final full stop or its
// absence included. The %s of -9700 comes back unfilled, and -216 gets the fallback text from its
// own row.
TEST(StatusLookup, QuotedTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-9702, "No shared libraries were found in the Waterfall procedure"},
      {-9701, "No DLLs were found in the Waterfall procedure"},
      {-9700, "Error at loading of %s library"},
      {-234, "nuvStsIIRIIRLengthErr: Vector length for IIRIIR function is less than 3*(IIR order)"},
      {-230, "nuvStsFilterTypeErr: The filter type is incorrect or not supported"},
      {-216, kUnknownText},
      {-209,
       "nuvStsIIRPassbandRippleErr: Ripple in passband for Chebyshev1 design is less than zero, equal to zero, "
       "or greater than 29."},
      {-208,
       "nuvStsFilterFrequencyErr: Cutoff frequency of filter is less than zero, equal to zero, or greater than "
       "0.5."},
      {-206, "nuvStsIIRGenOrderErr: Order of the IIR filter for design is less than 1, or greater than 12."},
      {-25, "nuvStsIIROrderErr: Order of an IIR filter is not valid."},
      {-13, "nuvStsContextMatchErr: Context parameter does not match the operation."},
      {-10, "nuvStsDivByZeroErr: An attempt to divide by zero."},
      {-8, "nuvStsNullPtrErr: Null pointer error."},
      {-6, "nuvStsSizeErr: Incorrect value for data size."},
      {0, "nuvStsNoErr: No errors."},
      {20, "nuvStsNonUlvanCpu: The target CPU is not Genuine Ulvan."},
      {36, "nuvStsNotSupportedCpu: The CPU is not supported."},
      {37, "nuvStsUnknownCacheSize: The CPU is supported, but the size of the cache is unknown."},
  };
  for (const Case& c : cases) EXPECT_STREQ(nuvGetStatusString(c.code), c.text) << c.code;
}

TEST(StatusLookup, CodesOutsideTheFamilyGetTheUnknownText) {
  // Gaps inside the range, the neighbours of its ends (-10000 and 53), codes beside existing rows
  // (-217 and -9703), and the two int extremes, where arithmetic on the code could overflow.
  for (int code : {-3, -1, 6, 10, 53, 12345, -217, -9703, -10000, INT_MIN, INT_MAX})
    EXPECT_STREQ(nuvGetStatusString(code), kUnknownText) << code;
}

// Each row answers for its own code with its own text; every other code near
// the family's range answers with the row of -216 itself.
TEST(StatusLookup, ReturnsTheRowsOwnText) {
  const nuv::StatusRow* unknown = FindRow(nuvStsUnknownStatusCodeErr);
  ASSERT_NE(unknown, nullptr);
  // Covers the rows from -9999 to 52 with a margin of missing codes on both sides.
  for (int code = -10100; code <= 200; ++code) {
    const nuv::StatusRow* row = FindRow(code);
    // Both sides are const char*, so EXPECT_EQ compares addresses, not characters: a copy of the
    // right text would fail. The returned pointer must be the one stored in the row.
    EXPECT_EQ(nuvGetStatusString(code), row ? row->text : unknown->text) << code;
  }
  // Ties the two ends of the table to their header constants, again by address.
  EXPECT_EQ(nuvGetStatusString(nuvStsCpuNotSupportedErr), nuv::StatusTable().rows[0].text);
  EXPECT_EQ(nuvGetStatusString(nuvStsAccurateModeNotSupported),
            nuv::StatusTable().rows[nuv::StatusTable().size - 1].text);
}

}  // namespace
