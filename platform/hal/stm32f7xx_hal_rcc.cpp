#include "platform/hal/stm32f7xx_hal_rcc.hpp"

#include "platform/hal/stm32f7xx_hal_wait.hpp"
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
    case rcc::sw_hse: return rcc::hse_hz;
    case rcc::sw_pll: return pll_output_hz();
    default:  // HSI, and the code the chip does not allow
      return rcc::hsi_hz;
  }
}

u32 HAL_RCC_GetHCLKFreq(void) {
  const u32 sysclk = HAL_RCC_GetSysClockFreq();
  SystemCoreClock = sysclk >> ahb_shift[bus::get(rcc::hpre)];
  return SystemCoreClock;
}

// ---------------------------------------------------------------- oscillators, PLL, bus clocks

namespace {

bool wait_flag(stm32::Bit flag, bool level, u32 timeout_ms) {
  return hal_wait([flag, level] { return bus::test(flag) == level; }, timeout_ms);
}

bool source_ready(u32 source) {
  switch (source) {
    case rcc::sw_hse: return bus::test(rcc::hserdy);
    case rcc::sw_pll: return bus::test(rcc::pllrdy);
    case rcc::sw_hsi: return bus::test(rcc::hsirdy);
    default: return false;
  }
}

bool set_latency(u32 latency) {
  bus::put(flash::latency, latency);
  return bus::get(flash::latency) == latency;  // the new setting is in force once it reads back
}

}  // namespace

HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* init) {
  if (init == nullptr) return HAL_ERROR;
  const u32 sws = bus::get(rcc::sws);
  const bool pll_drives = sws == rcc::sw_pll;

  if ((init->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
    const bool hse_drives = sws == rcc::sw_hse || (pll_drives && bus::test(rcc::pllsrc));
    if (hse_drives) {
      if (init->HSEState == RCC_HSE_OFF) return HAL_ERROR;  // it runs the core: leave it as it is
    } else {
      // HSEBYP may change only while the oscillator is off.
      bus::clear(rcc::hseon);
      if (!wait_flag(rcc::hserdy, false, HSE_STARTUP_TIMEOUT)) return HAL_TIMEOUT;
      if (init->HSEState != RCC_HSE_OFF) {
        if ((init->HSEState & rcc::hsebyp.mask()) != 0) {
          bus::set(rcc::hsebyp);
        } else {
          bus::clear(rcc::hsebyp);
        }
        bus::set(rcc::hseon);
        if (!wait_flag(rcc::hserdy, true, HSE_STARTUP_TIMEOUT)) return HAL_TIMEOUT;
      }
    }
  }

  const RCC_PLLInitTypeDef& pll = init->PLL;
  if (pll.PLLState != RCC_PLL_NONE) {
    if (pll_drives) return HAL_ERROR;
    bus::clear(rcc::pllon);
    if (!wait_flag(rcc::pllrdy, false, PLL_TIMEOUT_VALUE)) return HAL_TIMEOUT;
    if (pll.PLLState == RCC_PLL_ON) {
      constexpr u32 fields =
          rcc::pllm.mask() | rcc::plln.mask() | rcc::pllp.mask() | rcc::pllsrc.mask() | rcc::pllq.mask();
      bus::write(rcc::pllcfgr, (bus::read(rcc::pllcfgr) & ~fields) | rcc::pllm.place(pll.PLLM) |
                                   rcc::plln.place(pll.PLLN) | rcc::pllp.place(pll.PLLP / 2 - 1) |
                                   (pll.PLLSource & rcc::pllsrc.mask()) | rcc::pllq.place(pll.PLLQ));
      bus::set(rcc::pllon);
      if (!wait_flag(rcc::pllrdy, true, PLL_TIMEOUT_VALUE)) return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* init, u32 flash_latency) {
  if (init == nullptr) return HAL_ERROR;
  const bool switching = (init->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0;
  if (switching && !source_ready(init->SYSCLKSource)) return HAL_ERROR;

  const bool raising = flash_latency > bus::get(flash::latency);
  if (raising && !set_latency(flash_latency)) return HAL_ERROR;

  if ((init->ClockType & RCC_CLOCKTYPE_HCLK) != 0) bus::put(rcc::hpre, rcc::hpre.extract(init->AHBCLKDivider));
  if ((init->ClockType & RCC_CLOCKTYPE_PCLK1) != 0)
    bus::put(rcc::ppre1, RCC_APB_DIVIDER_CODE.extract(init->APB1CLKDivider));
  if ((init->ClockType & RCC_CLOCKTYPE_PCLK2) != 0)
    bus::put(rcc::ppre2, RCC_APB_DIVIDER_CODE.extract(init->APB2CLKDivider));

  if (switching) {
    const u32 source = init->SYSCLKSource;
    bus::put(rcc::sw, source);
    if (!hal_wait([source] { return bus::get(rcc::sws) == source; }, CLOCKSWITCH_TIMEOUT_VALUE)) return HAL_TIMEOUT;
  }

  if (!raising && flash_latency != bus::get(flash::latency) && !set_latency(flash_latency)) return HAL_ERROR;

  (void)HAL_RCC_GetHCLKFreq();  // stores the new HCLK in SystemCoreClock
  return HAL_InitTick(TICK_INT_PRIORITY);
}
