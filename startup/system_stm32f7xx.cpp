#include "startup/system_stm32f7xx.hpp"

#include "platform/core.hpp"
#include "platform/reg.hpp"
#include "platform/stm32f746.hpp"

u32 SystemCoreClock = 16'000'000;

void SystemInit(void) {
  using namespace stm32;

  // Full access to the floating-point unit; the barriers make it take effect
  // before any floating-point instruction that follows.
  bus::put(scb::cpacr_cp10_cp11, 0xF);
  core::dsb();
  core::isb();

  // The clock tree as reset leaves it: the internal oscillator drives
  // SYSCLK with every bus divider at 1, the external oscillator, its clock
  // security system and the main PLL are off, and no clock interrupt is on.
  // A boot loader may have left the PLL or the HSE driving SYSCLK, and the
  // chip refuses to stop a clock in use: so HSI first, then the switch to it,
  // and only once the switch is done the other clocks off.
  bus::set(rcc::hsion);
  while (!bus::test(rcc::hsirdy)) {}
  bus::write(rcc::cfgr, 0);
  while (bus::get(rcc::sws) != rcc::sw_hsi) {}
  bus::write(rcc::cr, bus::read(rcc::cr) & ~(rcc::hseon.mask() | rcc::csson.mask() | rcc::pllon.mask()));
  bus::write(rcc::pllcfgr, rcc::pllcfgr_reset);
  bus::clear(rcc::hsebyp);  // writable only once the external oscillator is off
  bus::write(rcc::cir, 0);

  // The vector table lies at the start of flash.
  static_assert(mem::flash % scb::vector_table_align == 0);
  bus::write(scb::vtor, mem::flash);
}
