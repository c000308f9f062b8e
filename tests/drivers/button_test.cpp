// The button driver against the recording HAL: the pin set-up, and the
// sampling rule the three debounced queries share, as one walk through a
// scripted tick and pin.
#include <gtest/gtest.h>

#include "src/stm32_zr_button.hpp"
#include "tests/drivers/driver_fixture.hpp"

namespace {

constexpr u32 PORT_I = 0x4002'2000;
constexpr u16 PIN_11 = 0x0800;

enum class Op { read, pressed, click, release };

const char* op_name(Op op) {
  switch (op) {
    case Op::read: return "ZR_Button_Read";
    case Op::pressed: return "ZR_Button_OnPressed";
    case Op::click: return "ZR_Button_OnClick";
    case Op::release: return "ZR_Button_OnRelease";
  }
  return "?";
}

u8 call(Op op) {
  switch (op) {
    case Op::read: return ZR_Button_Read(BUTTON_USER);
    case Op::pressed: return ZR_Button_OnPressed(BUTTON_USER);
    case Op::click: return ZR_Button_OnClick(BUTTON_USER);
    case Op::release: return ZR_Button_OnRelease(BUTTON_USER);
  }
  return 0xFF;
}

struct Step {
  const char* what;
  Op op;
  u32 tick;
  bool high;  // the pin's level at the call
  u8 result;
  bool reads_pin;
  u32 last_tick;  // the row's debounce state after the call
  u8 last_level;
};

// One run from start-up; each step starts from the state the previous one left.
constexpr Step kWalk[] = {
    {"start-up: tick 0 is inside the window of last_tick 0", Op::pressed, 0, true, 0, false, 0, 0},
    {"start-up: tick 50 still inside, edge query false", Op::click, 50, true, 0, false, 0, 0},
    {"first sample at 100 reads high: a press for OnClick", Op::click, 100, true, 1, true, 100, 1},
    {"elapsed exactly 50: no sample, stored level", Op::pressed, 150, false, 1, false, 100, 1},
    {"elapsed exactly 50: edge query false", Op::release, 150, false, 0, false, 100, 1},
    {"raw read inside the window sees the pin, keeps the state", Op::read, 150, false, 0, true, 100, 1},
    {"elapsed 51: sample; OnPressed takes the release", Op::pressed, 151, false, 0, true, 151, 0},
    {"release already stored: OnRelease 60 ms later reports none", Op::release, 211, false, 0, true, 211, 0},
    {"OnPressed samples the press", Op::pressed, 262, true, 1, true, 262, 1},
    {"OnClick 10 ms later: no sample, false", Op::click, 272, true, 0, false, 262, 1},
    {"OnClick 60 ms later, still pressed: no edge left", Op::click, 322, true, 0, true, 322, 1},
    {"held: OnPressed true on a fresh sample every 100 ms", Op::pressed, 422, true, 1, true, 422, 1},
    {"held: OnClick false on later high samples", Op::click, 522, true, 0, true, 522, 1},
    {"released: OnRelease true on the first low sample", Op::release, 622, false, 1, true, 622, 0},
    {"still released: OnRelease false on later low samples", Op::release, 722, false, 0, true, 722, 0},
    {"pressed again: OnClick true after a low sample", Op::click, 822, true, 1, true, 822, 1},
    {"raw read low does not touch the stored high level", Op::read, 823, false, 0, true, 822, 1},
    {"sample 16 ticks before the wrap", Op::release, 0xFFFF'FFF0, false, 1, true, 0xFFFF'FFF0, 0},
    {"across the wrap, elapsed 32: no sample", Op::click, 16, true, 0, false, 0xFFFF'FFF0, 0},
    {"across the wrap, elapsed 64: sample", Op::click, 48, true, 1, true, 48, 1},
};

TEST(Button, DebouncedQueriesShareOneSamplingRule) {
  rec::reset();
  const rec::Call tick{"HAL_GetTick", {}};
  const rec::Call read{"HAL_GPIO_ReadPin", {PORT_I, PIN_11}};
  for (std::size_t i = 0; i < std::size(kWalk); ++i) {
    const Step& s = kWalk[i];
    SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ", " << op_name(s.op) << " at tick " << s.tick << ": "
                                      << s.what);
    rec::set_tick(s.tick);
    // The other pins of the port read the opposite level, so a wrong mask shows.
    rec::set_pins(stm32::gpio::I, s.high ? PIN_11 : static_cast<u16>(~PIN_11));
    rec::clear_calls();

    EXPECT_EQ(call(s.op), s.result);

    std::vector<rec::Call> expected;
    if (s.op != Op::read) expected.push_back(tick);
    if (s.reads_pin) expected.push_back(read);
    EXPECT_TRUE(rec::matches(expected));
    EXPECT_EQ(BUTTON[BUTTON_USER].last_tick, s.last_tick);
    EXPECT_EQ(BUTTON[BUTTON_USER].last_level, s.last_level);
  }
}

TEST_F(DriverTest, ButtonInitClocksThePortThenConfiguresAnInputAndKeepsTheDebounceState) {
  BUTTON[BUTTON_USER].last_tick = 77;
  BUTTON[BUTTON_USER].last_level = 1;

  ZR_Button_Init();

  ASSERT_TRUE(
      rec::matches({{"HAL_GPIO_Init", {PORT_I, PIN_11, GPIO_MODE_INPUT, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0}}}));
  const std::size_t enable = last_write_to(stm32::rcc::ahb1enr.address());
  ASSERT_NE(enable, npos) << "the port's clock was never switched on";
  EXPECT_NE(bus_value(enable) & 0x100, 0u);
  EXPECT_LT(enable, rec::calls()[0].mark) << "the pin is configured before its port has a clock";
  EXPECT_EQ(BUTTON[BUTTON_USER].last_tick, 77u);
  EXPECT_EQ(BUTTON[BUTTON_USER].last_level, 1);
}

}  // namespace
