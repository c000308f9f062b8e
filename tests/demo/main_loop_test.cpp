// The demo's main loop on the board model for two seconds of virtual time:
// the LED changes state once per pass, every 100 ms from the first delay on,
// and the button driver samples its pin once per pass.
#include <gtest/gtest.h>

#include <vector>

#include "platform/stm32f746.hpp"
#include "sim/dma2d.hpp"
#include "sim/native_runner.hpp"
#include "sim/pins.hpp"

namespace {

constexpr sim::Picos run_time = sim::milliseconds(2000);
constexpr u32 odr_i = stm32::gpio::odr(stm32::gpio::I).address();
constexpr u32 idr_i = stm32::gpio::idr(stm32::gpio::I).address();
constexpr u32 button_bit = 1u << 11;

struct Pass {
  sim::Picos toggle;                // the LED's output data register written
  std::vector<u32> idr_reads;  // port I's input register read after it, before the next toggle
};

class MainLoop : public ::testing::TestWithParam<bool> {
 protected:
  void run() {
    if (GetParam()) board_.pins().press(0, run_time);
    board_.record_accesses(true);
    outcome_ = sim::run_firmware(board_, run_time);
    for (const sim::Access& a : board_.accesses()) {
      if (a.size == 0) continue;
      if (a.address >= stm32::mem::sdram && a.address < stm32::mem::sdram + stm32::mem::sdram_size) loop_entry_ = a.time;
      if (a.write && a.address == odr_i) passes_.push_back({a.time, {}});
      if (!a.write && a.address == idr_i && !passes_.empty()) passes_.back().idr_reads.push_back(a.value);
    }
  }

  // How long the firmware waited for the 2D-DMA transfers it started between
  // two instants: each until it ended, but for no more than its time-out.
  sim::Picos waited(sim::Picos from, sim::Picos to) {
    sim::Picos sum = 0;
    for (const sim::Dma2d::Transfer& t : board_.dma2d().transfers()) {
      if (t.start <= from || t.start >= to) continue;
      const bool ended = t.end != sim::Dma2d::End::running;
      sum += ended && t.duration < sim::milliseconds(11) ? t.duration : sim::milliseconds(11);
    }
    return sum;
  }

  sim::Board board_;
  sim::RunOutcome outcome_;
  sim::Picos loop_entry_ = 0;  // the last pixel of the start screen
  std::vector<Pass> passes_;
};

TEST_P(MainLoop, TogglesTheLedEvery100MsAndSamplesTheButtonOncePerPass) {
  run();
  ASSERT_EQ(outcome_.reason, "time limit reached");
  ASSERT_GT(loop_entry_, 0u);

  const std::vector<sim::Edge>& edges = board_.pins().led_edges();
  const auto expected =
      static_cast<std::size_t>((run_time - loop_entry_ - waited(loop_entry_, run_time)) / sim::milliseconds(100));
  ASSERT_GE(edges.size(), expected - 1);
  ASSERT_LE(edges.size(), expected);
  ASSERT_EQ(passes_.size(), edges.size()) << "one output register write per LED change";

  // The first change follows the first delay, every later one the delay of its
  // pass and the 2D-DMA transfers the pass waited for.
  sim::Picos previous = loop_entry_;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const sim::Picos gap = edges[k].at - previous;
    EXPECT_GE(gap, sim::milliseconds(99)) << "change " << k;
    EXPECT_LE(gap, sim::milliseconds(101) + waited(previous, edges[k].at)) << "change " << k;
    EXPECT_EQ(edges[k].level, k % 2 == 0) << "change " << k << " (the LED starts dark)";
    previous = edges[k].at;
  }

  // Each pass after the toggle samples the pin once (more than 50 ms since the last sample).
  for (std::size_t k = 0; k < passes_.size(); ++k) {
    const Pass& p = passes_[k];
    if (k + 1 == passes_.size() && p.idr_reads.empty()) continue;  // the run ended between toggle and sample
    ASSERT_EQ(p.idr_reads.size(), 1u) << "pass " << k;
    EXPECT_EQ((p.idr_reads[0] & button_bit) != 0, GetParam()) << "pass " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, MainLoop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "button_held" : "button_never_pressed"; });

}  // namespace
