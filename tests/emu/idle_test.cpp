// Idle skipping jumps virtual time over the demo's tick-wait loops without
// changing what the firmware does: the same LED changes at the same ticks as
// a run that executes every turn of the loops, for a small part of the instructions.
#include <gtest/gtest.h>

#include <vector>

#include "sim/emulator_runner.hpp"
#include "sim/pins.hpp"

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
  const Observed every_turn = run(false), skipping = run(true);
  ASSERT_GE(every_turn.led_ms.size(), 8u);
  EXPECT_EQ(skipping.led_ms, every_turn.led_ms);
  EXPECT_EQ(every_turn.skips, 0u);
  EXPECT_GT(skipping.skips, 900u) << "about one jump per tick";
  EXPECT_LT(skipping.instructions * 10, every_turn.instructions);
}

}  // namespace
