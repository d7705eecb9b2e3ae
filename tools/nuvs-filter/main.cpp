// nuvs-filter: filters sound and measurement files through IIR filters in
// double precision, with sox's effect language for the filters it shares with
// sox and Butterworth designs and coefficient files for scipy's users.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio.h"
#include "chain.h"
#include "effects.h"
#include "pool.h"
#include "progress.h"

#ifndef NUVS_FILTER_VERSION
#error "NUVS_FILTER_VERSION must name the project's version"
#endif

namespace nuvsfilter {
namespace {

struct Options {
  std::string input, output, encoding;
  int threads = 0;
  bool quiet = false;
  std::vector<std::string> effects;
};

// Frames per block: the memory used depends on this and on the number of
// channels, never on the length of the file.
const std::int64_t kBlock = 16384;

// Rounds a sample to an integer of `bits` bits, left-aligned in 32 bits as
// libsndfile takes it, clipping to the integer's range; a NaN becomes 0.
// Returns whether the sample was clipped.
inline bool toInteger(double x, int bits, std::int32_t& out) {
  const double scale = std::ldexp(1.0, bits - 1);
  double v = std::nearbyint(x * scale);
  bool clipped = false;
  if (v > scale - 1) {
    v = scale - 1;
    clipped = true;
  } else if (v < -scale) {
    v = -scale;
    clipped = true;
  } else if (std::isnan(v)) {
    v = 0;
    clipped = true;
  }
  out = static_cast<std::int32_t>(static_cast<std::int64_t>(v) * (std::int64_t{1} << (32 - bits)));
  return clipped;
}

int run(const Options& o) {
  InputFile in(o.input);
  const SF_INFO& info = in.info();
  const int channels = info.channels;
  std::vector<Stage> chain = parseEffects(o.effects, info.samplerate);
  std::vector<ChannelFilter> filters;
  filters.reserve(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) filters.emplace_back(chain);

  std::string note;
  int format = outputFormat(o.output, o.encoding.empty() ? 0 : encodingSubtype(o.encoding), info, note);
  if (!note.empty() && !o.quiet) std::fprintf(stderr, "nuvs-filter: %s\n", note.c_str());
  OutputFile out(o.output, format, channels, info.samplerate);

  unsigned cores = std::thread::hardware_concurrency();
  int threads = o.threads > 0 ? o.threads : static_cast<int>(cores ? cores : 1);
  Team team(std::min(threads, channels));
  const int members = team.size();
  const std::size_t total = static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(channels);
  std::vector<double> frames(total), planar(total);
  const int bits = out.integerBits();
  std::vector<std::int32_t> ints(bits ? total : 0);
  // Per member, per channel, so that members never share a counter.
  std::vector<std::vector<std::int64_t>> clipped(static_cast<std::size_t>(members),
                                                 std::vector<std::int64_t>(static_cast<std::size_t>(channels)));

  Progress progress(info.frames, !o.quiet);
  std::int64_t done = 0;
  for (;;) {
    const std::int64_t n = in.read(frames.data(), kBlock);
    if (n == 0) break;
    // Channels in parallel, each through its own states.
    team.run([&](int m) {
      for (int c = m; c < channels; c += members) {
        double* x = planar.data() + static_cast<std::size_t>(c) * kBlock;
        for (std::int64_t i = 0; i < n; ++i) x[i] = frames[static_cast<std::size_t>(i * channels + c)];
        filters[static_cast<std::size_t>(c)].run(x, static_cast<int>(n));
      }
    });
    // Back to frames, in parallel by ranges of frames.
    team.run([&](int m) {
      std::vector<std::int64_t>& clips = clipped[static_cast<std::size_t>(m)];
      const std::int64_t begin = n * m / members, end = n * (m + 1) / members;
      for (std::int64_t i = begin; i < end; ++i) {
        for (int c = 0; c < channels; ++c) {
          const std::size_t k = static_cast<std::size_t>(i * channels + c);
          const double x = planar[static_cast<std::size_t>(c) * kBlock + static_cast<std::size_t>(i)];
          if (bits)
            clips[static_cast<std::size_t>(c)] += toInteger(x, bits, ints[k]);
          else
            clips[static_cast<std::size_t>(c)] += out.clips() && !(std::fabs(x) <= 1.0);
          frames[k] = x;
        }
      }
    });
    if (bits)
      out.writeInts(ints.data(), n);
    else
      out.writeDoubles(frames.data(), n);
    done += n;
    progress.update(done);
  }
  progress.finish();
  out.commit();

  for (int c = 0; c < channels; ++c) {
    std::int64_t count = 0;
    for (const auto& clips : clipped) count += clips[static_cast<std::size_t>(c)];
    if (count > 0)
      std::fprintf(stderr, "nuvs-filter WARN: `%s' channel %d clipped %lld samples; decrease volume?\n",
                   o.output.c_str(), c + 1, static_cast<long long>(count));
  }
  return 0;
}

}  // namespace
}  // namespace nuvsfilter

int main(int argc, char** argv) {
  using namespace nuvsfilter;
  Options o;
  CLI::App app("nuvs-filter [OPTIONS] INPUT OUTPUT EFFECT [ARGS]... [EFFECT [ARGS]...]...\n"
               "Filters INPUT into OUTPUT through a chain of IIR filters, in double precision.\n"
               "OUTPUT's extension picks its format (.wav, .flac, .aiff, ...).",
               "nuvs-filter");
  app.set_version_flag("--version", "nuvs-filter " NUVS_FILTER_VERSION);
  app.add_option("--encoding", o.encoding, "Samples of OUTPUT: float, double, pcm16, pcm24 or pcm32 (default: INPUT's)")
      ->check(CLI::IsMember({"float", "double", "pcm16", "pcm24", "pcm32"}));
  app.add_option("--threads", o.threads, "Threads; channels run in parallel (default: all cores)")
      ->check(CLI::PositiveNumber);
  app.add_flag("-q,--quiet", o.quiet, "No progress bar and no notes");
  app.add_option("INPUT", o.input, "Sound file to read")->required();
  app.add_option("OUTPUT", o.output, "Sound file to write")->required();
  app.footer(kEffectsHelp);
  // Everything after OUTPUT is the chain of effects, negative numbers too.
  app.prefix_command();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "nuvs-filter: %s (see --help)\n", e.what());
    return 2;
  }
  o.effects = app.remaining();
  try {
    return run(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "nuvs-filter: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvs-filter: %s\n", e.what());
  }
  return 1;
}
