#include "platform/hal/stm32f7xx_hal_rcc.hpp"

#include "platform/stm32f746.hpp"

namespace {

using namespace stm32;

// HPRE: 0xxx divides by 1; 1000..1011 by 2..16; 1100..1111 by 64..512 (there is no /32).
constexpr u8 ahb_shift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

u32 pll_output_hz() {
  const u32 cfg = bus::read(rcc::pllcfgr);
  const u32 input = (cfg & rcc::pllsrc.mask()) != 0 ? rcc::hse_hz : rcc::hsi_hz;
  const u32 m = rcc::pllm.extract(cfg);
  if (m == 0) return 0;  // no divider programmed: no clock to report, and no division by zero
  // (input / M) x N / P in 32 bits: with input / M = q x P + r, the quotient
  // is q x N + r x N / P, and r x N stays small. No 64-bit division (a
  // library routine on the core), and the same result, to the low 32 bits.
  const u32 in = input / m;
  const u32 n = rcc::plln.extract(cfg);
  const u32 p = 2 * (rcc::pllp.extract(cfg) + 1);
  return in / p * n + in % p * n / p;
}

}  // namespace

u32 HAL_RCC_GetSysClockFreq(void) {
  switch (bus::get(rcc::sws)) {
    case rcc::sw_hse:
      return rcc::hse_hz;
    case rcc::sw_pll:
      return pll_output_hz();
    default:  // HSI, and the code the chip does not allow
      return rcc::hsi_hz;
  }
}

u32 HAL_RCC_GetHCLKFreq(void) {
  const u32 sysclk = HAL_RCC_GetSysClockFreq();
  SystemCoreClock = sysclk >> ahb_shift[bus::get(rcc::hpre)];
  return SystemCoreClock;
}
