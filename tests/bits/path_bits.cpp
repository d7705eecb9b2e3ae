// SPDX-License-Identifier: BSD-3-Clause
// The bits that every path this processor runs gives for a fixed set of
// filters and calls: one line per path and case, with a hash of the inputs
// and one of the outputs and the final delay line. Builds of the library by
// two compilers must print the same lines; a compiler that rewrites an
// operation (a fused form, the sign of an exact zero) shows as a difference.
//
//   nuvs_path_bits FILE    writes the lines to FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "state/record.h"
#include "state/size.h"
#include "support/dyadic.h"
#include "support/guarded.h"
#include "support/paths.h"
#include "support/reference.h"

namespace {

// FNV-1a over the bits of doubles. Every NaN counts as one: which NaN an
// operation passes on, and its sign, depends on the order of its operands,
// which the arithmetic leaves free.
struct Hash {
  std::uint64_t h = 1469598103934665603ull;
  void Add(const double* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      double v = nuvtest::LoadAt(reinterpret_cast<const unsigned char*>(p + i));
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      if (v != v) bits = 0x7ff8000000000000ull;
      for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
  }
  void Add(const std::vector<double>& v) { Add(v.data(), v.size()); }
};

struct Filtering {
  std::vector<double> taps, delay, x;
};

struct Case {
  std::string name;
  bool biquad;
  int count;  // order or sections
  std::vector<Filtering> runs;
};

// Calls that reach every method: single samples, the limits of the block
// methods for this filter, full blocks and one past.
std::vector<int> Calls(int count, int len) {
  const int lim = 4 * count;  // the per-sample method up to here, on either form
  const int pattern[] = {1, count, count + 1, lim, lim + 1, lim + 7, 3, 1024, 1025, 64, 2};
  std::vector<int> c;
  for (int done = 0, i = 0; done < len; ++i) {
    const int n = pattern[i % 11] < len - done ? pattern[i % 11] : len - done;
    c.push_back(n);
    done += n;
  }
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937_64 rng(2026);
  const int len = 3000;
  // Random filters over long signals with a run of signed zeros, and many
  // short dyadic ones, whose arithmetic is exact so that only the signs of
  // zeros can differ.
  auto withZeros = [](std::vector<double> x) {
    for (int i = 700; i < 760; ++i) x[i] = i % 3 ? 0.0 : -0.0;
    return x;
  };
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 33, 64}) {
    Case c{"order " + std::to_string(order), false, order, {}};
    c.runs.push_back({nuvtest::RandomStableDirect(order, rng, order <= 16 ? 0.8 : 0.3),
                      nuvtest::RandomSignal(order, rng), withZeros(nuvtest::RandomSignal(len, rng))});
    cases.push_back(c);
    Case d{"dyadic order " + std::to_string(order), false, order, {}};
    for (int k = 0; k < 200; ++k)
      d.runs.push_back({nuvtest::DyadicDirect(order, rng), nuvtest::DyadicSignal(order, rng),
                        nuvtest::DyadicSignal(order + 1 + k % (4 * order + 8), rng)});
    cases.push_back(d);
  }
  for (int sections : {1, 2, 3, 4, 5, 7, 16, 40}) {
    Case c{"sections " + std::to_string(sections), true, sections, {}};
    c.runs.push_back({nuvtest::RandomStableBiQuads(sections, rng, 0.9), nuvtest::RandomSignal(2 * sections, rng),
                      withZeros(nuvtest::RandomSignal(len, rng))});
    cases.push_back(c);
    Case d{"dyadic sections " + std::to_string(sections), true, sections, {}};
    for (int k = 0; k < 200; ++k)
      d.runs.push_back({nuvtest::DyadicBiQuads(sections, rng), nuvtest::DyadicSignal(2 * sections, rng),
                        nuvtest::DyadicSignal(1 + k % (4 * sections + 8), rng)});
    cases.push_back(d);
  }
  return cases;
}

// Filters one run on one path, source and destination at odd addresses
// (or in place), in the calls above. Returns false on a status.
bool Run(int path, const Case& c, const Filtering& r, bool inPlace, Hash& out) {
  int size = 0;
  if (nuv::IIRStateSize(c.count, c.biquad ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, &size) != nuvStsNoErr)
    return false;
  nuvtest::GuardedBuffer state(size), src(8 * r.x.size(), 3), dst(8 * r.x.size(), 5);
  NuvsIIRState_64f* s = nullptr;
  const nuv::PathOps& ops = nuv::kPathOps[path];
  const NuvStatus st = c.biquad ? ops.initBiQuad(&s, r.taps.data(), c.count, r.delay.data(), state.bytes())
                                : ops.init(&s, r.taps.data(), c.count, r.delay.data(), state.bytes());
  if (st != nuvStsNoErr) return false;
  for (std::size_t i = 0; i < r.x.size(); ++i) nuvtest::StoreAt(src.bytes() + 8 * i, r.x[i]);
  double* in = src.doubles();
  double* y = inPlace ? in : dst.doubles();
  int done = 0;
  for (int n : Calls(c.count, static_cast<int>(r.x.size()))) {
    if (ops.filter(in + done, y + done, n, s) != nuvStsNoErr) return false;
    done += n;
  }
  out.Add(y, r.x.size());
  out.Add(nuv::StateRegion(s, s->delayLine), static_cast<std::size_t>(s->delayLen));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const std::vector<Case> cases = Cases();
  for (int path = 0; path < nuv::kNumPaths && nuvtest::PathCanRun(path); ++path) {
    for (const Case& c : cases) {
      Hash in;
      for (const Filtering& r : c.runs) {
        in.Add(r.taps);
        in.Add(r.delay);
        in.Add(r.x);
      }
      for (bool inPlace : {false, true}) {
        Hash out;
        for (const Filtering& r : c.runs) {
          if (!Run(path, c, r, inPlace, out)) {
            std::fprintf(stderr, "%s, %s: refused\n", nuv::kPathOps[path].name, c.name.c_str());
            return 1;
          }
        }
        std::fprintf(f, "%s %s%s: inputs %016llx outputs %016llx\n", nuv::kPathOps[path].name, c.name.c_str(),
                     inPlace ? " in place" : "", static_cast<unsigned long long>(in.h),
                     static_cast<unsigned long long>(out.h));
      }
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
