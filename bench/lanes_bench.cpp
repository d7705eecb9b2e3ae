// SPDX-License-Identifier: BSD-3-Clause
// Many channels: the lanes (FilterChannels) against the per-channel route
// (every channel through the library's export alone, in one call each), in
// the same run, on every path this processor can run.
//
//   lanes/<path>/<form>/<count>/<channels>/<layout>     FilterChannels
//   channel/<path>/<form>/<count>/<channels>            one call per channel
//
// form: 0 a cascade of <count> sections, 1 a direct form of order <count>;
// layout: 0 rows of a C-order array (channel-major), a power-of-two row
// length apart (a multiple of 4 KiB, as users' arrays are), 1 interleaved
// frames, 2 rows padded by one line (8 samples) for comparison: no two rows
// share a set of the first-level cache.
// Every run filters <channels> x kLength samples that stay in the cache
// (long/...: 64 x 2^18, beyond them) and reports ns_per_channel_sample and ns_per_channel_section_sample (per unit
// of order for the direct form). Quote medians of --benchmark_repetitions:
// the machines are shared and noisy. bench/lanes_report.py makes the tables.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "lanes/lanes.h"
#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"

namespace {

constexpr int kLength = 8192;
// The arrays beyond the caches: 64 channels of 2^18 samples (128 MiB in and out).
constexpr int kLongLength = 1 << 18;

// Stable sections with poles at radius 0.9 to 0.97, spread over frequency.
std::vector<double> CascadeTaps(int sections) {
  std::vector<double> taps;
  for (int s = 0; s < sections; ++s) {
    const double r = 0.9 + 0.07 * s / (sections > 1 ? sections - 1 : 1);
    const double w = 0.2 + 2.5 * s / (sections > 1 ? sections - 1 : 1);
    taps.insert(taps.end(), {0.2, 0.3, 0.2, 1.0, -2.0 * r * std::cos(w), r * r});
  }
  return taps;
}

// The product of the sections above (and one real pole for an odd order).
std::vector<double> DirectTaps(int order) {
  std::vector<double> b{1.0}, a{1.0};
  const std::vector<double> sec = CascadeTaps((order + 1) / 2);
  const auto mul = [](std::vector<double>& p, std::vector<double> q) {
    std::vector<double> r(p.size() + q.size() - 1, 0.0);
    for (size_t i = 0; i < p.size(); ++i)
      for (size_t j = 0; j < q.size(); ++j) r[i + j] += p[i] * q[j];
    p = r;
  };
  for (int s = 0; s < order / 2; ++s) {
    mul(b, {sec[6 * s], sec[6 * s + 1], sec[6 * s + 2]});
    mul(a, {1.0, sec[6 * s + 4], sec[6 * s + 5]});
  }
  if (order % 2) {
    mul(b, {0.5, 0.5});
    mul(a, {1.0, -0.8});
  }
  b.insert(b.end(), a.begin(), a.end());
  return b;
}

struct Filter {
  std::vector<unsigned char> buf;
  NuvsIIRState_64f* s = nullptr;
  Filter(int path, bool cascade, int count) {
    int size = 0;
    nuv::IIRStateSize(count, cascade ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, &size);
    buf.resize(size);
    const std::vector<double> taps = cascade ? CascadeTaps(count) : DirectTaps(count);
    const auto& ops = nuv::kPathOps[path];
    (cascade ? ops.initBiQuad : ops.init)(&s, taps.data(), count, nullptr, buf.data());
  }
};

std::vector<double> Signal(int n) {
  std::mt19937_64 rng(20270101);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

void SetCounters(benchmark::State& state, int channels, int length, int count) {
  const double samples = static_cast<double>(channels) * length;
  const auto inv = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["ns_per_channel_sample"] = benchmark::Counter(samples * 1e-9, inv);
  state.counters["ns_per_channel_section_sample"] = benchmark::Counter(samples * count * 1e-9, inv);
}

void Lanes(benchmark::State& state, int path, bool cascade, int count, int channels, int layout, int length) {
  const Filter f(path, cascade, count);
  const bool interleaved = layout == 1;
  const std::ptrdiff_t row = layout == 2 ? length + 8 : length;
  const std::vector<double> x = Signal(static_cast<int>(channels * row));
  std::vector<double> y(x.size()), d(static_cast<size_t>(channels) * nuv::ChannelDelayLength(f.s), 0.0);
  const std::ptrdiff_t cs = interleaved ? 8 : 8 * row, ss = interleaved ? 8 * channels : 8;
  const int dl = nuv::ChannelDelayLength(f.s);
  const nuv::ChannelsCall call{f.s, channels, length, {x.data(), cs, ss}, {y.data(), cs, ss}, {d.data(), 8 * dl, 8}};
  for (auto _ : state) {
    nuv::kPathOps[path].filterChannels(call);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, channels, length, count);
}

void PerChannel(benchmark::State& state, int path, bool cascade, int count, int channels, int length) {
  std::vector<Filter> f;
  for (int c = 0; c < channels; ++c) f.emplace_back(path, cascade, count);
  const std::vector<double> x = Signal(channels * length);
  std::vector<double> y(x.size());
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) {
      const std::ptrdiff_t at = std::ptrdiff_t{c} * length;
      nuv::kPathOps[path].filter(x.data() + at, y.data() + at, length, f[c].s);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, channels, length, count);
}

int BestPath() {
  nuv::SelectCpuPath();
  return nuv::CpuPath();
}

void RegisterAll() {
  const int best = BestPath();
  struct Row {
    bool cascade;
    int count;
  };
  // Two sections: two vectors side by side on every path, in one chunk.
  const Row forms[] = {{true, 1}, {true, 2}, {true, 4}, {true, 8}, {false, 4}, {false, 8}};
  for (int p = 0; p <= best; ++p) {
    const std::string name = nuv::kPathOps[p].name;
    for (const Row& r : forms) {
      for (int channels : {1, 2, 4, 8, 16, 64}) {
        if (r.count == 2 && channels != 16) continue;
        const std::string tail =
            "/" + std::to_string(r.cascade ? 0 : 1) + "/" + std::to_string(r.count) + "/" + std::to_string(channels);
        for (int layout : {0, 1, 2}) {
          if (layout != 0 && channels != 16) continue;
          benchmark::RegisterBenchmark(("lanes/" + name + tail + "/" + std::to_string(layout)).c_str(), Lanes, p,
                                       r.cascade, r.count, channels, layout, kLength);
        }
        benchmark::RegisterBenchmark(("channel/" + name + tail).c_str(), PerChannel, p, r.cascade, r.count, channels,
                                     kLength);
      }
    }
    // The other register orders of the direct form, 16 channels only.
    for (int order : {1, 2, 3, 5, 6, 7}) {
      const std::string tail = "/1/" + std::to_string(order) + "/16";
      for (int layout : {0, 1})
        benchmark::RegisterBenchmark(("lanes/" + name + tail + "/" + std::to_string(layout)).c_str(), Lanes, p, false,
                                     order, 16, layout, kLength);
      benchmark::RegisterBenchmark(("channel/" + name + tail).c_str(), PerChannel, p, false, order, 16, kLength);
    }
    // Beyond the caches: 64 x 2^18.
    for (const Row& r : {Row{true, 1}, Row{true, 8}, Row{false, 4}, Row{false, 8}}) {
      const std::string tail = "/" + std::to_string(r.cascade ? 0 : 1) + "/" + std::to_string(r.count) + "/64";
      for (int layout : {0, 1, 2})
        benchmark::RegisterBenchmark(("long/lanes/" + name + tail + "/" + std::to_string(layout)).c_str(), Lanes, p,
                                     r.cascade, r.count, 64, layout, kLongLength);
      benchmark::RegisterBenchmark(("long/channel/" + name + tail).c_str(), PerChannel, p, r.cascade, r.count, 64,
                                   kLongLength);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
