// Helpers for tests that run the same case on every code path.
#ifndef NUVS_TEST_SUPPORT_PATHS_H
#define NUVS_TEST_SUPPORT_PATHS_H

#include <gtest/gtest.h>

#include <string>

#include "frame/paths.h"

namespace nuvtest {

// The best path that this processor can run (detected with the processor's
// own CPUID, whatever fake a test may have installed before).
int BestRunnablePath();

inline bool PathCanRun(int path) { return path <= BestRunnablePath(); }

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::Range(0, nuv::kNumPaths), PathName).
std::string PathName(const ::testing::TestParamInfo<int>& info);

}  // namespace nuvtest

// Skips the test when the processor cannot run `path`.
#define NUVS_REQUIRE_PATH(path)                                                         \
  do {                                                                                  \
    if (!::nuvtest::PathCanRun(path))                                                   \
      GTEST_SKIP() << "this processor cannot run path " << ::nuv::kPathOps[path].name;  \
  } while (0)

#endif
