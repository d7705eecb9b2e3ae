// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include "nuvs.h"

extern "C" {
// C linkage carries no parameter types, so the linker would accept a declaration that differs from
// the C definition; change both together.
int NuvsFromCSizeQuery(int numBq, int* pBufferSize);
const char* NuvsFromCText(int status);
void NuvsFromCChecks(int out[4]);
int NuvsFromCClassify(NuvStatus status);
}

namespace {

TEST(HeaderFromC, CallsReachTheLibrary) {
  int size = 0;
  EXPECT_EQ(NuvsFromCSizeQuery(3, &size), nuvStsNoErr);
  EXPECT_EQ(size, 9264);
  size = 77;
  EXPECT_EQ(NuvsFromCSizeQuery(0, &size), nuvStsIIROrderErr);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(NuvsFromCSizeQuery(1, nullptr), nuvStsNullPtrErr);
  EXPECT_STREQ(NuvsFromCText(-25), "nuvStsIIROrderErr: Order of an IIR filter is not valid.");
  // Compares addresses, not characters: C and C++ callers must get the same stored text.
  EXPECT_EQ(NuvsFromCText(-25), nuvGetStatusString(-25));
}

TEST(HeaderFromC, ArgumentChecks) {
  int out[4] = {1, 1, 1, 1};
  NuvsFromCChecks(out);
  EXPECT_EQ(out[0], nuvStsNullPtrErr);
  EXPECT_EQ(out[1], nuvStsNullPtrErr);
  EXPECT_EQ(out[2], nuvStsNullPtrErr);
  // The state passed here is an uninitialised buffer, so the length has to be judged before the
  // state's contents.
  EXPECT_EQ(out[3], nuvStsSizeErr);
}

TEST(HeaderFromC, CodesAreTheSameConstants) {
  struct Case {
    int code;
    // The value the C switch returns. -6 and 36 are codes of the family without a case there, so
    // they give -1.
    int klass;
  } cases[] = {{0, 0}, {-8, 1}, {-25, 2}, {37, 3}, {-6, -1}, {36, -1}};
  for (const Case& c : cases) EXPECT_EQ(NuvsFromCClassify(c.code), c.klass) << c.code;
}

}  // namespace
