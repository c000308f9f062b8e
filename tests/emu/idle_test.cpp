// Idle skipping jumps virtual time over the demo's tick-wait loops without
// changing what the firmware does: the same LED changes at the same ticks as
// a run that executes every turn of the loops, for a small part of the instructions.
#include <gtest/gtest.h>

#include <vector>

#include "sim/emulator_runner.hpp"
#include "sim/dma2d.hpp"
#include "sim/ltdc.hpp"
#include "sim/pins.hpp"
#include "tests/support/arm_image.hpp"

namespace {

struct Observed {
  std::vector<sim::Picos> led_ms;
  u64 instructions;
  u64 skips;
};

Observed run(bool skipping) {
  sim::Board board;
  sim::EmulatorRunner runner(ZR_ARM_ELF, {.idle_skipping = skipping});
  const sim::RunOutcome out = runner.run(board, sim::milliseconds(1000));
  EXPECT_EQ(out.reason, "time limit reached");
  Observed r{{}, runner.stats().instructions, runner.stats().idle_skips};
  for (const sim::Edge& e : board.pins().led_edges()) r.led_ms.push_back(e.at / sim::ps_per_ms);
  EXPECT_TRUE(board.diagnostics().all().empty());
  return r;
}

TEST(EmulatorIdleSkipping, SameLedChangesForAFractionOfTheInstructions) {
  ZR_SKIP_WITHOUT_ARM_IMAGE();
  const Observed every_turn = run(false), skipping = run(true);
  ASSERT_GE(every_turn.led_ms.size(), 8u);
  EXPECT_EQ(skipping.led_ms, every_turn.led_ms);
  EXPECT_EQ(every_turn.skips, 0u);
  EXPECT_GT(skipping.skips, 900u) << "about one jump per tick";
  EXPECT_LT(skipping.instructions * 10, every_turn.instructions);
}

// The picture copies after a press: the core waits on the 2D-DMA engine's
// flags, a loop that reads a register only the engine's events change. The
// same LED changes, panel and copies, for a small part of the instructions.
TEST(EmulatorIdleSkipping, WaitsOnTheEnginesFlagsAreSkippedToo) {
  struct Copies {
    std::vector<sim::Picos> led_ms, copy_us;
    std::vector<u32> panel;
    u64 instructions;
  };
  ZR_SKIP_WITHOUT_ARM_IMAGE();
  const auto run = [](bool skipping) {
    sim::Board board;
    board.pins().press(sim::milliseconds(1000), sim::milliseconds(250));
    sim::EmulatorRunner runner(ZR_ARM_ELF, {.idle_skipping = skipping});
    EXPECT_EQ(runner.run(board, sim::milliseconds(1300)).reason, "time limit reached");
    Copies c{{}, {}, board.ltdc().frame(), runner.stats().instructions};
    for (const sim::Edge& e : board.pins().led_edges()) c.led_ms.push_back(e.at / sim::ps_per_ms);
    for (const auto& t : board.dma2d().transfers()) c.copy_us.push_back(t.start / sim::ps_per_us);
    EXPECT_TRUE(board.diagnostics().all().empty());
    return c;
  };
  const Copies every_turn = run(false), skipping = run(true);
  ASSERT_GE(every_turn.copy_us.size(), 3u) << "the start-up's rectangle and at least two copies";
  EXPECT_EQ(skipping.copy_us, every_turn.copy_us);
  EXPECT_EQ(skipping.led_ms, every_turn.led_ms);
  EXPECT_TRUE(skipping.panel == every_turn.panel);
  EXPECT_LT(skipping.instructions * 10, every_turn.instructions);
}

}  // namespace
