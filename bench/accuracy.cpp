// SPDX-License-Identifier: BSD-3-Clause
// Errors of nuvs on every path this processor can run, per method, against a
// long-double recursion on the same taps; bench/accuracy_table.py drives it.
//
//   nuvs_accuracy FILTERS SIGNAL OUTDIR
//
// FILTERS: one filter a line, "direct N b0..bN a0..aN" or
// "biquad S b0 b1 b2 a0 a1 a2 ..." (6S values). SIGNAL: doubles, native
// byte order. For filter i the long-double reference is written to
// OUTDIR/ref<i>.bin (long doubles, native layout), and one line per path and
// method is printed: "i path method max|y - ref| / max|ref|". Methods:
// chosen (one call, the method the initialisation chose), block (the block
// methods, forced on a direct form that chose the per-sample recursion and
// on a cascade with sections that take it) and per_sample (calls too short
// for any block method).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "state/method_choice.h"
#include "state/record.h"
#include "state/size.h"
#include "support/reference.h"

namespace {

double RelErr(const std::vector<double>& y, const std::vector<long double>& ref) {
  long double peak = 0, worst = 0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    peak = std::max(peak, std::fabs(ref[t]));
    const long double e = std::fabs(y[t] - ref[t]);
    worst = e <= worst ? worst : e;  // NaN counts as infinite
  }
  return static_cast<double>(worst / peak);
}

struct Run {
  bool biquad;
  int count;
  std::vector<double> taps;
  std::vector<unsigned char> buf;
  NuvsIIRState_64f* st = nullptr;

  void Init(int path) {
    int size = 0;
    nuv::IIRStateSize(count, biquad ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, &size);
    buf.assign(size, 0);
    const nuv::PathOps& ops = nuv::kPathOps[path];
    if (biquad)
      ops.initBiQuad(&st, taps.data(), count, nullptr, buf.data());
    else
      ops.init(&st, taps.data(), count, nullptr, buf.data());
  }
  // The biquad block method on every block long enough for it, whatever
  // method the sections would take: the driver's loop with the cascade's
  // block kernel.
  std::vector<double> FilterBlockCascade(int path, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    const nuv::PathOps& ops = nuv::kPathOps[path];
    const int len = static_cast<int>(x.size());
    for (int done = 0; done < len; done += 1024) {
      const int n = std::min(1024, len - done);
      if (n > 4 * count)
        ops.biQuadBlockCascade(x.data() + done, y.data() + done, n, st);
      else
        ops.biQuadStepRun(x.data() + done, y.data() + done, n, st);
    }
    return y;
  }
  bool BiQuadPerSampleSections() const {
    return nuv::BiQuadCascadeNeedsPerSample(nuv::StateRegion(st, st->taps), count);
  }
  std::vector<double> Filter(int path, const std::vector<double>& x, int call) {
    std::vector<double> y(x.size());
    const int len = static_cast<int>(x.size());
    for (int done = 0; done < len; done += call)
      nuv::kPathOps[path].filter(x.data() + done, y.data() + done, std::min(call, len - done), st);
    return y;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILTERS SIGNAL OUTDIR\n", argv[0]);
    return 2;
  }
  std::ifstream sig(argv[2], std::ios::binary);
  std::vector<double> x;
  for (double v; sig.read(reinterpret_cast<char*>(&v), sizeof v);) x.push_back(v);
  std::ifstream in(argv[1]);
  nuv::SelectCpuPath();
  const int best = nuv::CpuPath();
  const int len = static_cast<int>(x.size());
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    std::istringstream ss(line);
    std::string form;
    Run r;
    ss >> form >> r.count;
    r.biquad = form == "biquad";
    r.taps.resize(r.biquad ? 6 * r.count : 2 * (r.count + 1));
    for (double& v : r.taps) ss >> v;
    std::vector<long double> delay(r.biquad ? 2 * r.count : r.count, 0.0L);
    const std::vector<long double> ref =
        r.biquad ? nuvtest::ReferenceBiQuads(r.taps, x, delay) : nuvtest::ReferenceDirect(r.taps, x, delay);
    std::ofstream(std::string(argv[3]) + "/ref" + std::to_string(i) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof ref[0]));
    const int shortCall = r.biquad ? 4 * r.count : r.count;  // no block method takes calls this short
    for (int p = 0; p <= best; ++p) {
      const char* name = nuv::kPathOps[p].name;
      r.Init(p);
      const bool perSampleOnly = r.biquad ? r.BiQuadPerSampleSections() : nuv::ArbitraryPerSampleOnly(r.st);
      std::printf("%d %s chosen %.3g %s\n", i, name, RelErr(r.Filter(p, x, len), ref),
                  perSampleOnly ? "per_sample" : "block");
      if (perSampleOnly) {
        r.Init(p);
        if (r.biquad) {
          std::printf("%d %s block %.3g\n", i, name, RelErr(r.FilterBlockCascade(p, x), ref));
        } else {
          r.st->stepTable = nuv::kArbitraryBlockMethods;
          std::printf("%d %s block %.3g\n", i, name, RelErr(r.Filter(p, x, len), ref));
        }
      }
      r.Init(p);
      std::printf("%d %s per_sample %.3g\n", i, name, RelErr(r.Filter(p, x, shortCall), ref));
    }
  }
  return 0;
}
