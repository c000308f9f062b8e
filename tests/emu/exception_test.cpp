// Exception entry and return on the emulated core keep the interrupted
// code's registers, FP registers and flags intact: a checksum across
// thousands of SysTick exceptions, whose handler clobbers everything the core
// saves, equals the checksum of the same code run without them.
#include "tests/emu/emu_fixture.hpp"

namespace {

TEST(EmulatorExceptions, ChecksumAcrossThousandsOfSysTicksMatchesTheRunWithout) {
  EmulatedImage quiet(test_image("tick_checksum_off"));
  const sim::RunOutcome q = quiet.run_for(sim::milliseconds(1000));
  ASSERT_EQ(quiet.word("done"), 1u) << q.reason;
  EXPECT_EQ(quiet.word("ticks"), 0u);

  EmulatedImage ticking(test_image("tick_checksum_on"));
  const sim::RunOutcome t = ticking.run_for(sim::milliseconds(1000));
  ASSERT_EQ(ticking.word("done"), 1u) << t.reason;
  EXPECT_EQ(t.reason, "time limit reached");
  const u32 ticks = ticking.word("ticks");
  EXPECT_GT(ticks, 3000u) << "too few exceptions to mean anything";
  EXPECT_EQ(ticking.word("result"), quiet.word("result")) << "after " << ticks << " SysTick exceptions";
  EXPECT_GE(ticking.runner->stats().exceptions, ticks);
  EXPECT_TRUE(ticking.board.diagnostics().all().empty()) << sim::to_string(ticking.board.diagnostics().all().front());
}

}  // namespace

// WFI sleeps until the next exception: one wake-up per SysTick, and virtual time passes.
TEST(EmulatorExceptions, WfiSleepsUntilTheNextSysTick) {
  EmulatedImage image(test_image("wfi"));
  const sim::RunOutcome out = image.run_for(sim::milliseconds(50));
  EXPECT_EQ(out.reason, "time limit reached");
  const u32 ticks = image.word("ticks");
  EXPECT_GE(ticks, 49u);
  EXPECT_LE(ticks, 50u);
  EXPECT_GE(image.word("wakeups") + 1, ticks);
  EXPECT_LE(image.word("wakeups"), ticks);
}

// Virtual time is the cycle model's: one cycle per instruction at the reset
// clock of 16 MHz (no wait states yet, no peripheral in the loop), and 12 for
// each exception entry and each return.
TEST(EmulatorTime, OneCyclePerInstructionAndTwelvePerExceptionEntryAndReturn) {
  for (const char* name : {"tick_checksum_off", "tick_checksum_on"}) {
    SCOPED_TRACE(name);
    EmulatedImage image(test_image(name));
    sim::EmulatorRunner& r = *image.runner;
    r.break_at(r.image().address_of("_Z8checksumm"));
    ASSERT_EQ(image.run_for(sim::milliseconds(1000)).reason, "reached checksum(unsigned long)");
    const sim::Picos t0 = image.board.now();
    const auto s0 = r.stats();
    r.break_at(r.return_address());
    ASSERT_EQ(image.run_for(sim::milliseconds(1000)).reason.rfind("reached", 0), 0u);
    const auto s1 = r.stats();
    const u64 exceptions = s1.exceptions - s0.exceptions;
    EXPECT_EQ(exceptions > 1000, std::string(name) == "tick_checksum_on");
    const u64 cycles = (s1.instructions - s0.instructions) + 24 * exceptions;
    EXPECT_EQ(image.board.now() - t0, cycles * 62'500) << "62.5 ns a cycle at 16 MHz";
  }
}
