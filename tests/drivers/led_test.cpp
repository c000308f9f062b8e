// The LED driver: set-up order and initial level, and a toggle that changes
// only the row's bit of the port's output data register.
#include <gtest/gtest.h>

#include "src/stm32_zr_led.hpp"
#include "tests/drivers/driver_fixture.hpp"

namespace {

constexpr u32 PORT_I = 0x4002'2000;
constexpr u32 ODR_I = PORT_I + 0x14, BSRR_I = PORT_I + 0x18;

TEST(LedLevel, InitStateChoosesTheResetOrTheSetHalfOfBsrr) {
  struct Case {
    u8 init_state;
    u16 pin;
    u32 bsrr;
  };
  constexpr Case kCases[] = {
      {0, 0x0002, 0x0002'0000}, {1, 0x0002, 0x0000'0002}, {0xFF, 0x8000, 0x0000'8000}, {0, 0x8000, 0x8000'0000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "init_state " << int{c.init_state} << ", pin 0x" << std::hex << c.pin);
    EXPECT_EQ(led_init_bsrr(LedEntry{LED_USER, stm32::gpio::I, c.pin, c.init_state}), c.bsrr);
  }
}

TEST_F(DriverTest, LedInitClocksThePortConfiguresAnOutputThenDrivesItLow) {
  ZR_Led_Init();

  ASSERT_TRUE(
      rec::matches({{"HAL_GPIO_Init", {PORT_I, 0x0002, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0}}}));
  const u64 gpio_init = rec::calls()[0].mark;
  const std::size_t clock = last_write_to(stm32::rcc::ahb1enr.address());
  const std::size_t level = last_write_to(BSRR_I);
  ASSERT_NE(clock, npos);
  ASSERT_NE(level, npos);
  EXPECT_NE(bus_value(clock) & 0x100, 0u) << "port I's clock";
  EXPECT_LT(clock, gpio_init) << "the clock before the pin set-up";
  EXPECT_GE(level, gpio_init) << "the level only once the pin is an output";
  EXPECT_EQ(bus_value(level), 0x0002'0000u) << "init_state 0: the reset half";
  EXPECT_EQ(board_.accesses().size(), level + 1) << "the BSRR write is the last access";
  EXPECT_EQ(bus::read(stm32::gpio::odr(stm32::gpio::I)) & 0x2, 0u);
}

TEST_F(DriverTest, LedToggleFlipsOnlyItsBitAndKeepsTheOthers) {
  ZR_Led_Init();
  bus::write(stm32::gpio::odr(stm32::gpio::I), 0xFFFD);  // every other output of the port high
  constexpr u32 kAfter[] = {0xFFFF, 0xFFFD, 0xFFFF};
  for (u32 expected : kAfter) {
    take_accesses();
    ZR_Led_Toggle(LED_USER);
    const std::vector<sim::Access> t = take_accesses();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(!t[0].write && t[0].address == ODR_I);
    EXPECT_TRUE(t[1].write && t[1].address == ODR_I);
    EXPECT_EQ(t[1].value, t[0].value ^ 0x2);
    EXPECT_EQ(bus::read(stm32::gpio::odr(stm32::gpio::I)), expected);
  }
  EXPECT_TRUE(
      rec::matches({{"HAL_GPIO_Init", {PORT_I, 0x0002, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0}}}))
      << "toggling makes no HAL call";
}

}  // namespace
