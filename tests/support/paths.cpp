// SPDX-License-Identifier: BSD-3-Clause
#include "support/paths.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/cpu.h"

namespace nuvtest {

int BestRunnablePath() {
  // Detection of the real processor without touching the library's caches.
  static const int best = nuv::PathForFeatures(nuv::FeaturesFrom(nuv::ProcessorCpuReader()));
  return best;
}

int RequiredPath() {
  // The first call reads the environment and the static keeps the result, so a later change of the
  // variable has no effect.
  static const int required = [] {
    const char* name = std::getenv("NUVS_TEST_REQUIRE_PATH");
    // Unset and empty both give -1, which is below every path index, so NUVS_REQUIRE_PATH skips
    // and never fails.
    if (!name || !*name) return -1;
    for (int p = 0; p < nuv::kNumPaths; ++p)
      if (std::strcmp(name, nuv::kPathOps[p].name) == 0) return p;
    // An unknown name gives a value above every path index, so each path that cannot run fails
    // instead of skipping.
    return nuv::kNumPaths;
  }();
  return required;
}

namespace {

std::atomic<int> g_skipped[nuv::kNumPaths];

// Prints, when the tests end, how many tests each path skipped.
class SkipSummary : public ::testing::Environment {
 public:
  // GoogleTest owns the registered environment and calls this after the tests; paths with a zero
  // count print nothing.
  void TearDown() override {
    for (int p = 0; p < nuv::kNumPaths; ++p)
      if (const int n = g_skipped[p].load())
        std::printf("[ skipped  ] %d test%s of path %s: this processor cannot run it\n", n, n == 1 ? "" : "s",
                    nuv::kPathOps[p].name);
  }
};

::testing::Environment* const g_skipSummary = ::testing::AddGlobalTestEnvironment(new SkipSummary);

}  // namespace

// `path` indexes the array unchecked, so it must lie in 0 to kNumPaths - 1.
void NotePathSkipped(int path) { ++g_skipped[path]; }

std::string PathName(const ::testing::TestParamInfo<int>& info) { return nuv::kPathOps[info.param].name; }

}  // namespace nuvtest
