// SPDX-License-Identifier: BSD-3-Clause
// Helpers for tests that run the same case on every code path.
#ifndef NUV_TEST_SUPPORT_PATHS_H
#define NUV_TEST_SUPPORT_PATHS_H

#include <gtest/gtest.h>

#include <string>

#include "api/path_table.h"

namespace nuvtest {

// The best path that this processor can run (detected with the processor's
// own CPUID, whatever fake a test may have installed before).
int BestRunnablePath();

inline bool PathCanRun(int path) { return path <= BestRunnablePath(); }

// The CI switch: with NUVS_TEST_REQUIRE_PATH=<name> in the environment
// (sse2 .. avx2), every path up to that one must run on this processor, and a
// test of such a path fails instead of skipping. -1 when the variable is not
// set; kNumPaths when it names no path (the summary test fails on it).
int RequiredPath();

// Counts a test skipped for `path`; the count is printed when the tests end.
void NotePathSkipped(int path);

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::Range(0, nuv::kNumPaths), PathName).
std::string PathName(const ::testing::TestParamInfo<int>& info);

}  // namespace nuvtest

// Skips the test when the processor cannot run `path`, or fails it when the
// run requires that path.
#define NUV_REQUIRE_PATH(path)                                                         \
  do {                                                                                 \
    if (!::nuvtest::PathCanRun(path)) {                                                \
      if ((path) <= ::nuvtest::RequiredPath())                                         \
        FAIL() << "this processor cannot run path " << ::nuv::kPathOps[path].name      \
               << ", which NUVS_TEST_REQUIRE_PATH requires";                           \
      ::nuvtest::NotePathSkipped(path);                                                \
      GTEST_SKIP() << "this processor cannot run path " << ::nuv::kPathOps[path].name; \
    }                                                                                  \
  } while (0)

#endif
