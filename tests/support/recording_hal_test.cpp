// The recording HAL's own promises: calls kept by value, scripts answered in
// order, and a table comparison that names the first wrong, missing or extra call.
#include <gtest/gtest.h>

#include "tests/support/recording_hal.hpp"

namespace {

TEST(RecordingHal, MatchesNamesTheStepOfAWrongMissingOrExtraCall) {
  struct Case {
    const char* what;
    std::vector<rec::Call> expected;
    bool ok;
    const char* names;  // in the failure message
  };
  const std::vector<rec::Call> made = {{"HAL_Delay", {1}}, {"HAL_GPIO_ReadPin", {0x4002'2000, 0x0800}}};
  const Case kCases[] = {
      {"the same list", made, true, ""},
      {"another argument",
       {{"HAL_Delay", {1}}, {"HAL_GPIO_ReadPin", {0x4002'2000, 0x0002}}},
       false,
       "call 2: expected"},
      {"a call missing from the calls made",
       {made[0], made[1], {"HAL_Delay", {5}}},
       false,
       "call 3: expected HAL_Delay(0x5), got no call"},
      {"an extra call", {made[0]}, false, "call 2: expected no call, got HAL_GPIO_ReadPin(port=0x40022000, pin=0x800)"},
  };
  rec::reset();
  rec::set_tick(0);
  HAL_Delay(1);
  (void)HAL_GPIO_ReadPin(stm32::gpio::I, 0x0800);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ::testing::AssertionResult r = rec::matches(c.expected);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_NE(std::string(r.message()).find(c.names), std::string::npos) << r.message();
  }
}

TEST(RecordingHal, KeepsRecordsByValueAndAnswersFromItsScripts) {
  rec::reset();
  GPIO_InitTypeDef init{0x0002, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
  HAL_GPIO_Init(stm32::gpio::I, &init);
  init.Pin = 0xFFFF;  // a later change of the caller's record does not reach the record kept
  EXPECT_TRUE(rec::matches({{"HAL_GPIO_Init", {0x4002'2000, 0x0002, 1, 0, 0, 0}}}));

  rec::script_status("HAL_InitTick", {HAL_ERROR, HAL_TIMEOUT});
  EXPECT_EQ(HAL_InitTick(15), HAL_ERROR);
  EXPECT_EQ(HAL_InitTick(15), HAL_TIMEOUT);
  EXPECT_EQ(HAL_InitTick(15), HAL_OK) << "once the script runs out";

  rec::set_tick(100);
  rec::set_tick_step(3);
  EXPECT_EQ(HAL_GetTick(), 100u);
  EXPECT_EQ(HAL_GetTick(), 103u);
  HAL_Delay(10);
  EXPECT_EQ(HAL_GetTick(), 116u);

  rec::set_pins(stm32::gpio::I, 0x0800);
  EXPECT_EQ(HAL_GPIO_ReadPin(stm32::gpio::I, 0x0800), GPIO_PIN_SET);
  EXPECT_EQ(HAL_GPIO_ReadPin(stm32::gpio::I, 0x0400), GPIO_PIN_RESET);
  EXPECT_EQ(HAL_GPIO_ReadPin(stm32::gpio::K, 0x0800), GPIO_PIN_RESET) << "levels are per port";
}

}  // namespace
