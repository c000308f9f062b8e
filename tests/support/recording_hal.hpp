// A link-time substitute for our HAL layer that records every call by value
// and answers from a script, so a driver's exact HAL call list can be checked
// as a table. Link a module's object library with zr_recording_hal instead of
// zr_hal.
//
//   rec::set_tick(151);
//   rec::set_pins(stm32::gpio::I, 0x0800);
//   EXPECT_EQ(ZR_Button_OnPressed(BUTTON_USER), 1);
//   EXPECT_TRUE(rec::matches({{"HAL_GetTick", {}}, {"HAL_GPIO_ReadPin", {0x4002'2000, 0x0800}}}));
//
// HAL operations of other modules join by calling rec::record() and, for a
// status, rec::next_status() from their substitute definitions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/hal/stm32f7xx_hal_gpio.hpp"

namespace rec {

struct Call {
  std::string name;
  std::vector<u32> args;                    // in the operation's order; records are spelled out field by field
  std::vector<std::string> arg_names = {};  // for messages only
  u64 mark = 0;                             // the mark source's value at the call (see set_mark_source)

  // Two calls are the same call when name and arguments agree.
  bool operator==(const Call& other) const { return name == other.name && args == other.args; }
};

std::string describe(const Call& call);
void PrintTo(const Call& call, std::ostream* os);

// Forgets the calls and returns every script to its start: tick 0, all pins low,
// every status HAL_OK, HCLK 16 MHz.
void reset();

const std::vector<Call>& calls();
std::vector<Call> calls_named(std::string_view name);
std::vector<Call> calls_without(std::initializer_list<std::string_view> names);
void clear_calls();

// Compares the recorded calls, optionally without those of the given names,
// with a table; a mismatch names the step and catches missing and extra calls.
::testing::AssertionResult matches(const std::vector<Call>& expected,
                                   std::initializer_list<std::string_view> ignored = {});

// Appends a call. `arg_names`, if given, label the values in messages.
void record(std::string name, std::vector<u32> args, std::vector<std::string> arg_names = {});

// Statuses an operation returns, one per call in order; HAL_OK once the list runs out.
void script_status(std::string_view name, std::vector<HAL_StatusTypeDef> statuses);
HAL_StatusTypeDef next_status(std::string_view name);

// The millisecond tick: HAL_GetTick returns uwTick and then adds `step` (0 unless set),
// HAL_IncTick adds 1, HAL_Delay adds its argument.
void set_tick(u32 tick);
void set_tick_step(u32 step);

// Input levels HAL_GPIO_ReadPin reports for a port: bit y high for pin y.
void set_pins(GPIO_TypeDef port, u16 levels);

// The HCLK that HAL_RCC_GetHCLKFreq and HAL_RCC_GetSysClockFreq report.
void set_hclk(u32 hz);

// Stamps each call with a number from outside, such as the count of bus
// accesses a board model has seen, to order HAL calls against register accesses.
void set_mark_source(std::function<u64()> source);

}  // namespace rec
