// SPDX-License-Identifier: BSD-3-Clause
// On 32-bit x86 a host may call with a stack aligned to 4 bytes only; the
// exports realign it, so that the code behind them runs on a 16-byte aligned
// stack. Observed from inside: a fake processor reader, reached through the
// lazy selection of a first call, looks at its own frame.
#include <gtest/gtest.h>

#if defined(__i386__)

#include <cstdint>

#include "frame/cpu.h"
#include "frame/path.h"
#include "nuvs.h"

// Calls fn(args[0], ..., args[4]) with the stack `shift` bytes below the
// 16-byte alignment that the calling convention promises at a call (a
// function of fewer arguments ignores the rest).
extern "C" int NuvsTestCallShifted(void* fn, const std::uintptr_t* args, std::uintptr_t shift);
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".type NuvsTestCallShifted, @function\n"
    "NuvsTestCallShifted:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl 16(%ebp), %esp\n"  // the shift
    "  subl $12, %esp\n"       // with the five arguments: aligned when shift is 0
    "  movl 12(%ebp), %eax\n"
    "  pushl 16(%eax)\n"
    "  pushl 12(%eax)\n"
    "  pushl 8(%eax)\n"
    "  pushl 4(%eax)\n"
    "  pushl (%eax)\n"
    "  call *8(%ebp)\n"
    "  leave\n"
    "  ret\n"
    ".size NuvsTestCallShifted, .-NuvsTestCallShifted\n");

namespace {

// The stack's offset from 16-byte alignment at the entry of the caller of
// the reader's hasCpuid, as the reader sees it: at entry the return address
// lies at a 16-byte boundary minus 4, and the saved frame pointer below it.
std::uintptr_t g_seenMisalignment = 99;
int g_readerCalls = 0;

__attribute__((noinline)) bool RecordingHasCpuid() {
  ++g_readerCalls;
  const std::uintptr_t frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  g_seenMisalignment = (frame + 8) % 16;
  return false;  // no CPUID: the selection stops here and chooses the baseline path
}
nuv::CpuidRegs NoCpuid(std::uint32_t, std::uint32_t) { return {}; }
std::uint64_t NoXcr0() { return 0; }
const nuv::CpuReader kRecordingReader = {RecordingHasCpuid, NoCpuid, NoXcr0};

// A function of the library's own kind without the realignment: it shows
// that the shift reaches the reader when nobody realigns.
extern "C" __attribute__((noinline)) NuvStatus PlainEntry(int, int*) {
  nuv::SelectCpuPath();
  return nuvStsNoErr;
}

class ShiftedStack : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { Fresh(); }
  // The recording reader, no path chosen, nothing recorded.
  static void Fresh() {
    nuv::SetCpuReader(&kRecordingReader);
    nuv::ResetCpuSelectionForTest();
    g_seenMisalignment = 99;
    g_readerCalls = 0;
  }
  void TearDown() override {
    nuv::SetCpuReader(nullptr);
    nuv::ResetCpuSelectionForTest();
  }
};

template <typename T>
std::uintptr_t Arg(T v) {
  return (std::uintptr_t)(v);
}

TEST_P(ShiftedStack, EveryExportRealignsTheStack) {
  const std::uintptr_t shift = GetParam();
  int size = -1;
  NuvsIIRState_64f* state = nullptr;
  const double taps[4] = {1, 0, 1, 0};
  double dst[2] = {0, 0};
  struct Case {
    const char* name;
    void* fn;
    std::uintptr_t args[5];
    NuvStatus status;
  } cases[] = {
      {"size", reinterpret_cast<void*>(&nuvsIIRGetStateSize_BiQuad_64f), {3, Arg(&size)}, nuvStsNoErr},
      {"init", reinterpret_cast<void*>(&nuvsIIRInit_64f), {Arg(&state), Arg(taps), 0, 0, Arg(dst)}, nuvStsIIROrderErr},
      {"initBiQuad",
       reinterpret_cast<void*>(&nuvsIIRInit_BiQuad_64f),
       {Arg(&state), 0, 1, 0, Arg(dst)},
       nuvStsNullPtrErr},
      {"filter", reinterpret_cast<void*>(&nuvsIIR_64f), {Arg(taps), Arg(dst), 0, Arg(dst)}, nuvStsSizeErr},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(NuvsTestCallShifted(c.fn, c.args, shift), c.status) << c.name;
    ASSERT_EQ(g_readerCalls, 1) << c.name << ": the first call runs the selection";
    EXPECT_EQ(g_seenMisalignment, 0u) << c.name << " shifted by " << shift;
    EXPECT_EQ(nuv::CpuPath(), nuv::PathSse2);
  }
  EXPECT_EQ(size, 9264);
}

TEST_P(ShiftedStack, WithoutRealignmentTheShiftArrives) {
  const std::uintptr_t shift = GetParam();
  const std::uintptr_t args[5] = {3, 0, 0, 0, 0};
  NuvsTestCallShifted(reinterpret_cast<void*>(&PlainEntry), args, shift);
  ASSERT_EQ(g_readerCalls, 1);
  EXPECT_EQ(g_seenMisalignment, (16 - shift) % 16) << "shifted by " << shift;
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedStack, ::testing::Values(0, 4, 8, 12));

}  // namespace

#endif
