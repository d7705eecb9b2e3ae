// SPDX-License-Identifier: BSD-3-Clause
// nuvs-filter: filters sound and measurement files through IIR filters in
// double precision, with sox's effect language for the filters it shares with
// sox and Butterworth designs and coefficient files for scipy's users.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio.h"
#include "chain.h"
#include "cli.h"
#include "dither.h"
#include "effects.h"
#include "normalise.h"
#include "nuvs_version.h"
#include "pool.h"
#include "progress.h"
#include "samples.h"
#include "types.h"

namespace nuvsfilter {
namespace {

// Reads the command line, then filters the input block by block into the output. main fills
// Options and turns exceptions into exit codes; Run opens the input, builds the chain for its rate
// and channels, and only then opens the output. Blocks pass from interleaved input samples to
// planar doubles, where the pipeline filters them, and then through dither and StoreFrames to
// interleaved output samples. Two sets of buffers let reading, filtering and writing overlap, and
// the waits at the end of each turn keep them in step.
struct Options {
  std::string input, output, encoding;
  std::string threads = "auto";
  bool quiet = false, ignoreLength = false;
  FileOptions in, out;  // sox's options before INPUT and before OUTPUT
  bool allowUnstable = false, noDither = false, repeatable = false;
  std::uint64_t seed = 0;
  // Kept apart from seed because 0 is a valid seed and also the default value.
  bool seeded = false;
  std::vector<std::string> effects;
};

// Samples per block, over all channels: the memory used depends on this,
// never on the length of the file. Blocks are large enough that handing them
// between threads costs little.
const std::int64_t kBlockSamples = 1 << 17;
// A floor for inputs of many channels: stereo gets 131072 / 2 = 65536 frames a block, but 64
// channels would get 2048 and are raised to 4096.
const std::int64_t kMinBlockFrames = 4096;

// Converts n frames of planar doubles to the output's samples, adding the
// samples clipped per channel to clipped.
template <typename T>
void StoreFrames(const double* planar, std::size_t stride, int channels, std::int64_t n, int bits, bool clips, T* out,
                 std::int64_t* clipped) {
  for (int c = 0; c < channels; ++c) {
    const double* x = planar + static_cast<std::size_t>(c) * stride;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      // Rows become interleaved here: in stereo, frame 3 of channel 1 goes to index 3 * 2 + 1 = 7.
      T& y = out[static_cast<std::size_t>(i * channels + c)];
      if constexpr (std::is_integral_v<T>) {
        count += StoreInteger(x[i], bits, y);
      } else {
        y = static_cast<T>(x[i]);
        // Written as a negated comparison so that NaN counts as clipped too; exactly 1.0 does not.
        // The value is stored unchanged either way, so for floating point this only counts.
        if (clips) count += !(std::fabs(x[i]) <= 1.0);
      }
    }
    // Added to, not assigned, as the caller passes the same totals for every block; they must
    // start at zero.
    clipped[c] += count;
  }
}

// The order matters: the effects are parsed and the normalisers resolved before the output is
// opened, so an error in either is thrown before OutputFile is constructed.
int Run(const Options& o) {
  const InputOptions inOptions = InputOptionsFor(o.input, o.in, o.ignoreLength);
  InputFile in(o.input, inOptions);
  const SF_INFO& info = in.Info();
  CheckInputType(o.in.type, o.input == "-" ? "standard input" : o.input, info);
  const double volume = o.in.volume.empty() ? 1.0 : std::stod(o.in.volume);
  const int inChannels = info.channels;
  Chain chain = ParseEffects(o.effects, {static_cast<double>(info.samplerate), inChannels, o.allowUnstable});
  const int threads = ThreadsFor(o.threads);
  const std::int64_t block = std::max(kMinBlockFrames, kBlockSamples / inChannels);
  // A normalise stage leaves the parser with a target level but no gain, so this must come before
  // the pipeline is built from the chain. It gets the input's name, options and volume because the
  // gain depends on the peak.
  ResolveNormalisers(chain, o.input, inOptions, volume, block, threads, !o.quiet);
  Pipeline pipeline(chain);
  const int channels = pipeline.OutChannels();
  // The output keeps the input's description except for the channel count, which remix may have
  // changed; info itself must go on describing the input.
  SF_INFO outInfo = info;
  outInfo.channels = channels;

  std::string note;
  int format = OutputFormat(o.output, OutputSubtypeFor(o.out, o.encoding), outInfo, note, o.out.type);
  if (!note.empty() && !o.quiet) std::fprintf(stderr, "nuvs-filter: %s\n", note.c_str());
  OutputFile out(o.output, format, channels, info.samplerate);
  out.SetStrings(in.Strings());

  Team team(pipeline.Threads(threads));
  // Planar rows are block doubles apart even when a block is shorter, so row c starts at c * block
  // for the last block as well.
  const std::size_t total = static_cast<std::size_t>(block) * static_cast<std::size_t>(pipeline.Rows());
  const SampleType inType = in.Type(), outType = out.Type();
  // Two of each: while a block is filtered, the next one is read, and the
  // one before is converted to the output's samples and written, each by a
  // thread of its own (with more than one thread allowed).
  std::vector<unsigned char> inBuf[2];
  std::vector<double> planar[2];
  for (int k = 0; k < 2; ++k) {
    inBuf[k].resize(static_cast<std::size_t>(block * inChannels) * SampleSize(inType));
    planar[k].resize(total);
  }
  // The writer's alone.
  std::vector<unsigned char> outBuf(total * SampleSize(outType));
  std::vector<std::int64_t> clipped(static_cast<std::size_t>(channels));
  const int bits = out.IntegerBits();
  const bool clips = out.Clips();
  std::unique_ptr<Dither> dither;
  // -R wins over --seed, and a fresh seed is drawn only when neither is given.
  if (WantsDither(chain, o.noDither, info.format & SF_FORMAT_SUBMASK, bits))
    dither = std::make_unique<Dither>(channels, bits, o.repeatable ? kRepeatableSeed : o.seeded ? o.seed : FreshSeed());
  // Adds the noise in place, before the rounding in StoreFrames. Calls must come one at a time and
  // in file order: they share outBuf and clipped, and the dither generators carry their state from
  // block to block.
  auto store = [&](double* p, std::int64_t n) {
    if (dither) dither->Apply(p, static_cast<std::size_t>(block), n);
    void* dst = outBuf.data();
    switch (outType) {
      case SampleType::kF32:
        StoreFrames(p, block, channels, n, bits, clips, static_cast<float*>(dst), clipped.data());
        break;
      case SampleType::kF64:
        StoreFrames(p, block, channels, n, bits, clips, static_cast<double*>(dst), clipped.data());
        break;
      case SampleType::kI16:
        StoreFrames(p, block, channels, n, bits, clips, static_cast<std::int16_t*>(dst), clipped.data());
        break;
      case SampleType::kI32:
        StoreFrames(p, block, channels, n, bits, clips, static_cast<std::int32_t*>(dst), clipped.data());
        break;
    }
    out.Write(dst, n);
  };

  Progress progress(info.seekable ? info.frames : -1, !o.quiet);
  std::int64_t done = 0;
  // The first block is read before the loop, since each turn filters a block already in memory.
  // With no frames at all the loop is skipped and nothing is stored before Commit.
  std::int64_t count[2] = {in.Read(inBuf[0].data(), block), 0};
  std::int64_t pending = 0;  // frames of the filtered block not yet written
  Background reader(threads == 1), writer(threads == 1);
  int cur = 0;
  while (count[cur] > 0) {
    const int other = cur ^ 1;
    const std::int64_t n = count[cur];
    // The three jobs of a turn touch different buffers. With cur at 0, the reader fills inBuf[1],
    // the writer drains planar[1], and the pipeline goes from inBuf[0] to planar[0].
    reader.Post([&, other] { count[other] = in.Read(inBuf[other].data(), block); });
    // Nothing is pending on the first turn, so the writer starts on the second, with the block
    // filtered on the first.
    if (pending) writer.Post([&, other, pending] { store(planar[other].data(), pending); });
    const void* src = inBuf[cur].data();
    double* dst = planar[cur].data();
    // The cast to int cannot overflow: n is at most block, which is 131072 frames for mono and
    // less for more channels.
    pipeline.Run(dst, static_cast<std::size_t>(block), static_cast<int>(n), team,
                 [&](int c, double* x) { LoadChannel(src, inType, inChannels, c, n, x, volume); });
    // Both jobs must end before the roles swap: the next turn reads count[other] and inBuf[other],
    // and filters into planar[other].
    reader.Wait();
    writer.Wait();
    pending = n;
    done += n;
    progress.Update(done);
    cur = other;
  }
  // The last filtered block is still unwritten, and cur has already moved past it. After three
  // blocks cur is 1 and the third block is in planar[0].
  if (pending) store(planar[cur ^ 1].data(), pending);
  progress.Finish();
  // Reached only when every block has been read, filtered and written; an exception on the way
  // leaves Run without committing.
  out.Commit();

  for (int c = 0; c < channels; ++c) {
    const std::int64_t count = clipped[static_cast<std::size_t>(c)];
    // Clipping is reported even with --quiet, which silences only the notes and the progress bar.
    if (count > 0)
      std::fprintf(stderr, "nuvs-filter WARN: `%s' channel %d clipped %lld samples; decrease volume?\n",
                   o.output.c_str(), c + 1, static_cast<long long>(count));
  }
  return 0;
}

}  // namespace
}  // namespace nuvsfilter

// Exit codes: 0 for success, 2 for a mistake in the command line or the effects, 1 for any other
// failure reported by an exception.
int main(int argc, char** argv) {
  using namespace nuvsfilter;
  Options o;
  CLI::App app(
      "Filters INPUT into OUTPUT through a chain of IIR filters, in double precision.\n"
      "OUTPUT's extension picks its format (.wav, .flac, .aiff, ...), or -t before it; - is\n"
      "standard input or output.",
      "nuvs-filter");
  app.formatter(
      MakeUsageFormatter("nuvs-filter [OPTIONS] [FILE-OPTIONS] INPUT [FILE-OPTIONS] OUTPUT EFFECT [ARGS]... "
                         "[EFFECT [ARGS]...]..."));
  app.set_version_flag("--version", "nuvs-filter " NUVS_VERSION_STRING);
  app.add_option("--encoding", o.encoding, "Samples of OUTPUT: float, double, pcm16, pcm24 or pcm32 (default: INPUT's)")
      ->check(CLI::IsMember({"float", "double", "pcm16", "pcm24", "pcm32"}))
      ->type_name("NAME");
  app.add_option("--threads", o.threads,
                 "Threads: files are read and written beside the filtering, and the two channels of a stereo "
                 "file, or groups of 4 channels from 5 channels on, are filtered in parallel; 1 runs everything on "
                 "one thread (default: auto, the cores this process may use)")
      ->check(ThreadsValidator())
      ->type_name("N|auto");
  app.add_flag("-q,--quiet", o.quiet, "No progress bar and no notes");
  app.add_flag("--allow-unstable", o.allowUnstable,
               "Run biquad, sos and tf filters even with a pole on or outside the unit circle");
  app.add_flag("-D,--no-dither", o.noDither, "No automatic dither when reducing the bit depth");
  app.add_flag("-R", o.repeatable, "Repeatable: the same dither noise on every run");
  // The option's handle is kept so that its count can tell, after parsing, whether --seed was
  // given.
  CLI::Option* seed = app.add_option("--seed", o.seed, "Seed of the dither noise (default: a new one each run)");
  app.add_flag("--ignore-length", o.ignoreLength,
               "Go on with the samples INPUT holds when its header announces more (default: an error)");
  AddFileOptions(app, o.in, o.out);
  app.add_option("INPUT", o.input, "Sound file to read, or - for standard input")->required()->type_name("");
  app.add_option("OUTPUT", o.output, "Sound file to write, or - for standard output")->required()->type_name("");
  app.footer(kEffectsHelp);
  // Everything after OUTPUT is the chain of effects, negative numbers too.
  app.prefix_command();
  // The handlers for help and version must come before the one for ParseError, their base class,
  // which would otherwise report them as errors with code 2.
  try {
    std::vector<std::string> args = ArrangeArguments(app, argc, argv);
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "nuvs-filter: %s (see --help)\n", e.what());
    return 2;
  } catch (const CommandLineError& e) {
    std::fprintf(stderr, "nuvs-filter: %s (see --help)\n", e.what());
    return 2;
  }
  o.effects = app.remaining();
  o.seeded = seed->count() > 0;
  try {
    return Run(o);
  } catch (const EffectError& e) {
    std::fprintf(stderr, "nuvs-filter: %s\n", e.what());
    return 2;
  } catch (const CommandLineError& e) {
    std::fprintf(stderr, "nuvs-filter: %s (see --help)\n", e.what());
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "nuvs-filter: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvs-filter: %s\n", e.what());
  }
  // Reached only from the last two handlers above, which print their message and do not return.
  return 1;
}
