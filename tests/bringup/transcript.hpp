// A bring-up as one list of steps: the module's direct register accesses,
// its barriers and its HAL calls, in the order they happened. Steps are text,
// so a mismatch reads like the manual ("step 12: expected W CCR 0x00060210").
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stm32f746.hpp"
#include "tests/drivers/driver_fixture.hpp"

namespace steps {

using List = std::vector<std::string>;

inline std::string hex(u32 v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%X", v);
  return s;
}

inline std::string reg_name(u32 address) {
  using namespace stm32;
  struct Named {
    Reg reg;
    const char* name;
  };
  static const Named kNames[] = {
      {scb::shcsr, "SHCSR"},     {scb::ccr, "CCR"},           {scb::csselr, "CSSELR"},   {scb::ccsidr, "CCSIDR"},
      {mpu::ctrl, "MPU_CTRL"},   {cache::iciallu, "ICIALLU"}, {cache::dcisw, "DCISW"},   {rcc::ahb1enr, "AHB1ENR"},
      {rcc::ahb3enr, "AHB3ENR"}, {rcc::apb1enr, "APB1ENR"},   {rcc::apb2enr, "APB2ENR"}, {pwr::cr1, "PWR_CR1"},
      {fmc::bcr1, "BCR1"},
  };
  for (const Named& n : kNames) {
    if (n.reg.address() == address) return n.name;
  }
  return hex(address);
}

inline std::string W(stm32::Reg r, u32 value) { return "W " + reg_name(r.address()) + " " + hex(value); }
inline std::string R(stm32::Reg r) { return "R " + reg_name(r.address()); }
inline const std::string DSB = "DSB", ISB = "ISB";

inline std::string call(const std::string& name, const std::vector<u32>& args = {}) {
  std::string out = name + "(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i != 0 ? ", " : "") + hex(args[i]);
  return out + ")";
}

inline std::string of(const sim::Access& a) {
  if (a.size == 0) return a.value == static_cast<u32>(sim::Board::Barrier::dsb) ? DSB : ISB;
  return a.write ? "W " + reg_name(a.address) + " " + hex(a.value) : "R " + reg_name(a.address);
}

// Merges the board's access trace with the HAL calls, each call placed before
// the access that followed it (its mark is the number of accesses before it).
inline List transcript(const std::vector<sim::Access>& accesses, const std::vector<rec::Call>& calls) {
  List out;
  std::size_t next_call = 0;
  for (std::size_t i = 0; i <= accesses.size(); ++i) {
    while (next_call < calls.size() && calls[next_call].mark <= i) {
      out.push_back(call(calls[next_call].name, calls[next_call].args));
      ++next_call;
    }
    if (i < accesses.size()) out.push_back(of(accesses[i]));
  }
  return out;
}

// Compares step by step; a mismatch names each wrong, missing or extra step.
inline ::testing::AssertionResult same(const List& expected, const List& got) {
  std::ostringstream why;
  unsigned wrong = 0;
  for (std::size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "no step";
    const std::string g = i < got.size() ? got[i] : "no step";
    if (e == g) continue;
    if (++wrong <= 12) why << "\n  step " << i + 1 << ": expected " << e << ", got " << g;
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expected.size() << " steps expected, " << got.size() << " made, " << wrong
                                       << " differ:" << why.str();
}

inline void append(List& to, const List& more) { to.insert(to.end(), more.begin(), more.end()); }

// ---- the SDRAM bring-up

constexpr u32 FMC_REGS = 0xA000'0140;

inline List sdram_commands_and_refresh() {
  return {
      call("HAL_SDRAM_SendCommand", {FMC_REGS, 1, 0x10, 1, 0, 0xFFFF}),
      call("HAL_Delay", {2}),
      call("HAL_SDRAM_SendCommand", {FMC_REGS, 2, 0x10, 1, 0, 0xFFFF}),
      call("HAL_SDRAM_SendCommand", {FMC_REGS, 3, 0x10, 8, 0, 0xFFFF}),
      call("HAL_SDRAM_SendCommand", {FMC_REGS, 4, 0x10, 1, 0x220, 0xFFFF}),
      call("HAL_SDRAM_ProgramRefreshRate", {FMC_REGS, 1539}),
  };
}

// The enable registers before a first bring-up, and as it leaves them (FMC; ports C to H).
constexpr u32 AHB1ENR_RESET = stm32::rcc::ahb1enr_reset, AHB3ENR_RESET = 0;
constexpr u32 AHB1ENR_SDRAM = AHB1ENR_RESET | 0xFC, AHB3ENR_SDRAM = 0x1;

inline List sdram_bring_up(u32 ahb1 = AHB1ENR_RESET, u32 ahb3 = AHB3ENR_RESET) {
  using namespace stm32;
  List s = {R(rcc::ahb3enr), W(rcc::ahb3enr, ahb3 | 0x1), R(rcc::ahb3enr)};
  for (unsigned port = 2; port <= 7; ++port) {  // C to H, one at a time
    ahb1 |= 1u << port;
    append(s, {R(rcc::ahb1enr), W(rcc::ahb1enr, ahb1), R(rcc::ahb1enr)});
  }
  const u32 kPins[][2] = {{0x4002'0800, 0x0008}, {0x4002'0C00, 0xC70B}, {0x4002'1000, 0xFF83},
                          {0x4002'1400, 0xF83F}, {0x4002'1800, 0x8133}, {0x4002'1C00, 0x0028}};
  for (const auto& p : kPins) s.push_back(call("HAL_GPIO_Init", {p[0], p[1], 2, 1, 2, 12}));
  // The NOR/PSRAM bank 1 off (MBKEN cleared), its other reset bits kept.
  append(s, {R(fmc::bcr1), W(fmc::bcr1, fmc::bcr1_reset & ~fmc::mbken.mask())});
  s.push_back(call("HAL_SDRAM_Init", {FMC_REGS, 0, 0, 0x4, 0x10, 0x40, 0x100, 0, 0x800, 0x1000, 0,  // set-up
                                      2, 7, 4, 7, 3, 2, 2}));  // timing: TWR 3 >= TRC - TRCD - TRP
  append(s, sdram_commands_and_refresh());
  return s;
}

}  // namespace steps

// A bring-up module on the recording HAL and the board model.
class BringUpTest : public DriverTest {
 protected:
  steps::List taken() { return steps::transcript(board_.accesses(), rec::calls()); }
  // Forgets what has been recorded so far, so the next steps start a new transcript.
  void forget() {
    board_.clear_accesses();
    rec::clear_calls();
  }
};
