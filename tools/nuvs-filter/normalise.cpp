// SPDX-License-Identifier: BSD-3-Clause
#include "normalise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/stat.h>

#include "audio.h"
#include "pool.h"
#include "progress.h"
#include "samples.h"

namespace nuvsfilter {

namespace {

// Finds the gain of each normalise stage by running INPUT through the stages ahead of it and
// measuring the peak that comes out. ResolveNormalisers walks the chain in order and calls
// PeakThrough once per such stage; PeakThrough opens INPUT afresh and holds one block of audio at
// a time. The order matters: a later normalise stage is measured through the earlier ones, whose
// gains must be set by then.
double PeakThrough(const Chain& chain, std::size_t end, const std::string& input, const InputOptions& options,
                   double volume, std::int64_t block, int threads, bool progress) {
  InputFile in(input, options);
  Progress bar(in.Info().frames, progress);
  std::int64_t done = 0;
  Pipeline pipe(chain, end);
  Team team(pipe.Threads(threads));
  const std::size_t stride = static_cast<std::size_t>(block);
  const int channels = pipe.InChannels();
  std::vector<unsigned char> raw(stride * static_cast<std::size_t>(channels) * SampleSize(in.Type()));
  std::vector<double> planar(stride * static_cast<std::size_t>(pipe.Rows()));
  double peak = 0;
  for (;;) {
    const std::int64_t n = in.Read(raw.data(), block);
    if (n == 0) break;
    pipe.Run(planar.data(), stride, static_cast<int>(n), team,
             [&](int c, double* x) { LoadChannel(raw.data(), in.Type(), channels, c, n, x, volume); });
    bar.Update(done += n);
    for (int c = 0; c < pipe.OutChannels(); ++c) {
      const double* x = planar.data() + static_cast<std::size_t>(c) * stride;
      // std::max keeps its first argument when the comparison is false, so a NaN sample leaves the
      // peak as it was.
      for (std::int64_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    }
  }
  bar.Finish();
  return peak;
}

}  // namespace

void ResolveNormalisers(Chain& chain, const std::string& input, const InputOptions& options, double volume,
                        std::int64_t blockFrames, int threads, bool progress) {
  for (std::size_t k = 0; k < chain.stages.size(); ++k) {
    Stage& st = chain.stages[k];
    if (st.kind != StageKind::kNormalise) continue;
    struct stat s;
    // The tests run left to right, so s is read only after stat has filled it.
    if (input == "-" || stat(input.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
      throw EffectError(st.effect +
                        ": normalising needs the peak first, a pass over INPUT before the one "
                        "that writes, and INPUT is not a regular file; use gain with a fixed level instead");
    const double peak = PeakThrough(chain, k, input, options, volume, blockFrames, threads, progress);
    // A level of 0.5 over a peak of 0.25 gives a gain of 2; silence would divide by zero.
    st.gain = peak > 0 ? st.level / peak : 1.0;
  }
}

}  // namespace nuvsfilter
