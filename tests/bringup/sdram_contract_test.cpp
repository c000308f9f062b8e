// ZR_SDRAM_Init's exact steps, its once-only rule, and its result: 1 only when
// the controller took its set-up and every command completed; otherwise 0,
// and the next call repeats the whole bring-up.
#include "src/stm32_zr_sdram.hpp"
#include "tests/bringup/transcript.hpp"

namespace {

using SdramInitTest = BringUpTest;

TEST_F(SdramInitTest, FirstCallRunsTheWholeBringUpWithAFullTickAfterClockEnable) {
  EXPECT_EQ(ZR_SDRAM_Init(), 1);
  EXPECT_TRUE(steps::same(steps::sdram_bring_up(), taken()));
  EXPECT_EQ(init_ok, 1);
  EXPECT_EQ(sdramstatus, 1);
}

TEST_F(SdramInitTest, LaterCallsReturnOneAndTouchNothing) {
  ASSERT_EQ(ZR_SDRAM_Init(), 1);
  forget();
  EXPECT_EQ(ZR_SDRAM_Init(), 1);
  EXPECT_EQ(ZR_SDRAM_Init(), 1);
  EXPECT_TRUE(steps::same({}, taken())) << "no HAL call, no register access, no pause";
}

// Whatever fails, the whole sequence is still issued; the result is 0 and a
// further call, with everything answering OK, repeats it and succeeds.
TEST_F(SdramInitTest, AFailedSetUpOrCommandGivesZeroAndIsRepeatedByTheNextCall) {
  struct Case {
    const char* what;
    const char* operation;
    std::vector<HAL_StatusTypeDef> statuses;
    u8 result;
  };
  const Case kCases[] = {
      {"the controller refuses its set-up", "HAL_SDRAM_Init", {HAL_ERROR}, 0},
      {"clock enable times out", "HAL_SDRAM_SendCommand", {HAL_TIMEOUT}, 0},
      {"precharge-all fails", "HAL_SDRAM_SendCommand", {HAL_OK, HAL_ERROR}, 0},
      {"auto-refresh finds the handle busy", "HAL_SDRAM_SendCommand", {HAL_OK, HAL_OK, HAL_BUSY}, 0},
      {"load mode register times out", "HAL_SDRAM_SendCommand", {HAL_OK, HAL_OK, HAL_OK, HAL_TIMEOUT}, 0},
      {"refresh programming's result is not examined", "HAL_SDRAM_ProgramRefreshRate", {HAL_ERROR}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    init_ok = 0;
    sdramstatus = 0;
    bus::write(stm32::rcc::ahb1enr, steps::AHB1ENR_RESET);
    bus::write(stm32::rcc::ahb3enr, steps::AHB3ENR_RESET);
    forget();
    rec::script_status(c.operation, c.statuses);

    EXPECT_EQ(ZR_SDRAM_Init(), c.result);
    EXPECT_EQ(init_ok, c.result);
    EXPECT_TRUE(steps::same(steps::sdram_bring_up(), taken()));
    if (c.result == 1) continue;

    forget();
    EXPECT_EQ(ZR_SDRAM_Init(), 1) << "the next call";
    EXPECT_EQ(init_ok, 1);
    EXPECT_TRUE(steps::same(steps::sdram_bring_up(steps::AHB1ENR_SDRAM, steps::AHB3ENR_SDRAM), taken()))
        << "the next call";
  }
}

// sdramstatus keeps the first call's accepted set-up; the second call's
// refusal must still decide the second call.
TEST_F(SdramInitTest, ASetUpAcceptedByAnEarlierFailedCallDoesNotCarryOver) {
  rec::script_status("HAL_SDRAM_SendCommand", {HAL_TIMEOUT});
  ASSERT_EQ(ZR_SDRAM_Init(), 0);
  ASSERT_EQ(sdramstatus, 1);
  rec::script_status("HAL_SDRAM_Init", {HAL_ERROR});
  EXPECT_EQ(ZR_SDRAM_Init(), 0);
  EXPECT_EQ(init_ok, 0);
}

}  // namespace
