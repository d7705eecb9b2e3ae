// SPDX-License-Identifier: BSD-3-Clause
// Several threads make their first calls of the four exports at once, with
// no path chosen yet: every lazy entry may run the selection concurrently.
// Built with ThreadSanitizer, a racy publication of the path or of the
// detection cache is reported; in any build, every thread must see the same
// path and the same results.
//
// Exit status 0 when all holds; a message and status 1 otherwise.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "nuvs.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
constexpr int kLen = 64;

struct Seen {
  NuvStatus first;
  NuvStatus status[4];
  int pathAfter;
  unsigned mask;
  bool detected;
  std::vector<double> out;
};

void FirstCalls(int id, const std::atomic<bool>& go, Seen& seen) {
  static const double kTaps[12] = {0.2, 0.1, 0.05, 1.0, -0.4, 0.1, 0.3, -0.2, 0.1, 1.0, 0.25, 0.0625};
  std::vector<unsigned char> buf(20000);
  std::vector<double> src(kLen), dst(kLen, 0.0);
  for (int i = 0; i < kLen; ++i) src[i] = (i * 37 % 11) - 5.0;
  NuvsIIRState_64f* state = nullptr;
  int size = 0;
  while (!go.load(std::memory_order_acquire)) {
  }
  // The threads' first calls are spread over the four exports, so that all
  // four lazy entries are taken at once.
  switch (id % 4) {
    case 0: seen.first = nuvsIIRGetStateSize_BiQuad_64f(0, &size); break;
    case 1: seen.first = nuvsIIRInit_BiQuad_64f(&state, kTaps, -1, nullptr, buf.data()); break;
    case 2: seen.first = nuvsIIRInit_64f(&state, kTaps, 0, nullptr, buf.data()); break;
    case 3: seen.first = nuvsIIR_64f(src.data(), dst.data(), kLen, nullptr); break;
  }
  // Then the same work on every thread, each on its own state.
  seen.status[0] = nuvsIIRGetStateSize_BiQuad_64f(2, &size);
  seen.status[1] = nuvsIIRInit_BiQuad_64f(&state, kTaps, 2, nullptr, buf.data());
  seen.status[2] = nuvsIIRInit_64f(&state, kTaps, 0, nullptr, buf.data());
  seen.status[3] = state ? nuvsIIR_64f(src.data(), dst.data(), kLen, state) : nuvStsNoErr;
  nuv::CpuFeatureMask mask = 0;
  seen.detected = nuv::DetectCpuFeatures(&mask);
  seen.mask = mask;
  seen.pathAfter = nuv::CpuPath();
  seen.out = dst;
  seen.out.push_back(size);
}

}  // namespace

int main() {
  nuv::ResetCpuSelectionForTest();
  nuv::SelectCpuPath();
  const int path = nuv::CpuPath();
  std::printf("first-call race: %d threads, %d rounds, path %s\n", kThreads, kRounds, nuv::kPathOps[path].name);

  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    nuv::ResetCpuSelectionForTest();
    std::atomic<bool> go{false};
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(FirstCalls, t, std::cref(go), std::ref(seen[t]));
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();

    for (int t = 0; t < kThreads; ++t) {
      const Seen& s = seen[t];
      const Seen& r = seen[0];
      const bool same = s.pathAfter == path && s.detected && s.mask == r.mask && s.first == seen[t % 4].first &&
                        std::memcmp(s.status, r.status, sizeof s.status) == 0 && s.out == r.out;
      if (!same) {
        ++failures;
        std::fprintf(stderr, "round %d thread %d: path %d (want %d), statuses %d %d %d %d\n", round, t, s.pathAfter,
                     path, s.status[0], s.status[1], s.status[2], s.status[3]);
      }
    }
    const NuvStatus firstWant[4] = {nuvStsIIROrderErr, nuvStsIIROrderErr, nuvStsIIROrderErr, nuvStsNullPtrErr};
    for (int k = 0; k < 4; ++k) {
      if (seen[k].first != firstWant[k]) {
        ++failures;
        std::fprintf(stderr, "round %d: first call %d returned %d, want %d\n", round, k, seen[k].first, firstWant[k]);
      }
    }
    if (seen[0].status[0] != nuvStsNoErr || seen[0].out.back() != 8320 + 80 + 544 ||
        seen[0].status[2] != nuvStsIIROrderErr) {
      ++failures;
      std::fprintf(stderr, "round %d: size query %d (%g), order-0 initialisation %d\n", round, seen[0].status[0],
                   seen[0].out.back(), seen[0].status[2]);
    }
  }
  if (failures) return 1;
  std::printf("first-call race: ok\n");
  return 0;
}
