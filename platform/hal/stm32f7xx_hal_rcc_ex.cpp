#include "platform/hal/stm32f7xx_hal_rcc_ex.hpp"

#include "platform/hal/stm32f7xx_hal_wait.hpp"

using namespace stm32;

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* init) {
  if (init == nullptr) return HAL_ERROR;
  if ((init->PeriphClockSelection & RCC_PERIPHCLK_LTDC) == 0) return HAL_OK;

  // PLLSAICFGR takes new values only while PLLSAI is stopped.
  bus::clear(rcc::pllsaion);
  if (!hal_wait([] { return !bus::test(rcc::pllsairdy); }, PLLSAI_TIMEOUT_VALUE)) return HAL_TIMEOUT;

  u32 cfg = bus::read(rcc::pllsaicfgr) & ~(rcc::pllsain.mask() | rcc::pllsair.mask());
  bus::write(rcc::pllsaicfgr,
             cfg | rcc::pllsain.place(init->PLLSAI.PLLSAIN) | rcc::pllsair.place(init->PLLSAI.PLLSAIR));
  bus::put(rcc::pllsaidivr, rcc::pllsaidivr.extract(init->PLLSAIDivR));

  bus::set(rcc::pllsaion);
  if (!hal_wait([] { return bus::test(rcc::pllsairdy); }, PLLSAI_TIMEOUT_VALUE)) return HAL_TIMEOUT;
  return HAL_OK;
}
