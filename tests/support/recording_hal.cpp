#include "tests/support/recording_hal.hpp"

#include <cstdio>
#include <map>
#include <sstream>

#include "platform/hal/stm32f7xx_hal_cortex.hpp"
#include "platform/hal/stm32f7xx_hal_rcc.hpp"

namespace rec {
namespace {

struct State {
  std::vector<Call> calls;
  std::map<std::string, std::vector<HAL_StatusTypeDef>, std::less<>> statuses;
  std::map<u32, u16> pins;
  u32 tick_step = 0;
  u32 hclk = 16'000'000;
  std::function<u64()> mark;
};

State& state() {
  static State s;
  return s;
}

std::string hex(u32 v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%X", v);
  return s;
}

}  // namespace

std::string describe(const Call& call) {
  std::string out = call.name + "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i != 0) out += ", ";
    if (i < call.arg_names.size()) out += call.arg_names[i] + "=";
    out += hex(call.args[i]);
  }
  return out + ")";
}

void PrintTo(const Call& call, std::ostream* os) { *os << describe(call); }

void reset() {
  state() = State{};
  uwTick = 0;
}

const std::vector<Call>& calls() { return state().calls; }

std::vector<Call> calls_named(std::string_view name) {
  std::vector<Call> out;
  for (const Call& c : state().calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

std::vector<Call> calls_without(std::initializer_list<std::string_view> names) {
  std::vector<Call> out;
  for (const Call& c : state().calls) {
    bool skip = false;
    for (std::string_view n : names) skip = skip || c.name == n;
    if (!skip) out.push_back(c);
  }
  return out;
}

void clear_calls() { state().calls.clear(); }

::testing::AssertionResult matches(const std::vector<Call>& expected, std::initializer_list<std::string_view> ignored) {
  const std::vector<Call> got = calls_without(ignored);
  std::ostringstream why;
  const std::size_t n = std::max(expected.size(), got.size());
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < expected.size() && i < got.size() && expected[i] == got[i]) continue;
    ok = false;
    why << "\n  call " << i + 1 << ": expected "
        << (i < expected.size() ? describe(expected[i]) : std::string("no call")) << ", got "
        << (i < got.size() ? describe(got[i]) : std::string("no call"));
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expected.size() << " calls expected, " << got.size() << " made:" << why.str();
}

void record(std::string name, std::vector<u32> args, std::vector<std::string> arg_names) {
  State& s = state();
  const u64 mark = s.mark ? s.mark() : 0;
  s.calls.push_back(Call{std::move(name), std::move(args), std::move(arg_names), mark});
}

void script_status(std::string_view name, std::vector<HAL_StatusTypeDef> statuses) {
  state().statuses[std::string(name)] = std::move(statuses);
}

HAL_StatusTypeDef next_status(std::string_view name) {
  auto& all = state().statuses;
  auto it = all.find(name);
  if (it == all.end() || it->second.empty()) return HAL_OK;
  const HAL_StatusTypeDef s = it->second.front();
  it->second.erase(it->second.begin());
  return s;
}

void set_tick(u32 tick) { uwTick = tick; }
void set_tick_step(u32 step) { state().tick_step = step; }
void set_pins(GPIO_TypeDef port, u16 levels) { state().pins[port.address()] = levels; }
void set_hclk(u32 hz) { state().hclk = hz; }
void set_mark_source(std::function<u64()> source) { state().mark = std::move(source); }

}  // namespace rec

// ---------------------------------------------------------------- the substitutes

volatile u32 uwTick;

HAL_StatusTypeDef HAL_Init(void) {
  rec::record("HAL_Init", {});
  return rec::next_status("HAL_Init");
}

__attribute__((weak)) void HAL_MspInit(void) {}

HAL_StatusTypeDef HAL_InitTick(u32 tick_priority) {
  rec::record("HAL_InitTick", {tick_priority}, {"priority"});
  return rec::next_status("HAL_InitTick");
}

void HAL_IncTick(void) {
  rec::record("HAL_IncTick", {});
  uwTick = uwTick + 1;
}

u32 HAL_GetTick(void) {
  rec::record("HAL_GetTick", {});
  const u32 now = uwTick;
  uwTick = now + rec::state().tick_step;
  return now;
}

void HAL_Delay(u32 ms) {
  rec::record("HAL_Delay", {ms}, {"ms"});
  uwTick = uwTick + ms;
}

void HAL_NVIC_SetPriorityGrouping(u32 priority_group) {
  rec::record("HAL_NVIC_SetPriorityGrouping", {priority_group}, {"group"});
}

void HAL_NVIC_SetPriority(IRQn_Type irq, u32 preempt_priority, u32 sub_priority) {
  rec::record("HAL_NVIC_SetPriority", {static_cast<u32>(irq), preempt_priority, sub_priority},
              {"irq", "preempt", "sub"});
}

u32 HAL_SYSTICK_Config(u32 ticks_per_interrupt) {
  rec::record("HAL_SYSTICK_Config", {ticks_per_interrupt}, {"ticks"});
  return rec::next_status("HAL_SYSTICK_Config");
}

void HAL_SYSTICK_IRQHandler(void) { rec::record("HAL_SYSTICK_IRQHandler", {}); }
__attribute__((weak)) void HAL_SYSTICK_Callback(void) {}

void HAL_GPIO_Init(GPIO_TypeDef port, const GPIO_InitTypeDef* init) {
  rec::record("HAL_GPIO_Init", {port.address(), init->Pin, init->Mode, init->Pull, init->Speed, init->Alternate},
              {"port", "Pin", "Mode", "Pull", "Speed", "Alternate"});
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef port, u16 pin) {
  rec::record("HAL_GPIO_ReadPin", {port.address(), pin}, {"port", "pin"});
  auto& pins = rec::state().pins;
  const auto it = pins.find(port.address());
  return it != pins.end() && (it->second & pin) != 0 ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef port, u16 pin, GPIO_PinState state) {
  rec::record("HAL_GPIO_WritePin", {port.address(), pin, state}, {"port", "pin", "state"});
}

u32 HAL_RCC_GetSysClockFreq(void) {
  rec::record("HAL_RCC_GetSysClockFreq", {});
  return rec::state().hclk;
}

u32 HAL_RCC_GetHCLKFreq(void) {
  rec::record("HAL_RCC_GetHCLKFreq", {});
  return rec::state().hclk;
}
