#include "platform/hal/stm32f7xx_hal_pwr_ex.hpp"

#include "platform/hal/stm32f7xx_hal_wait.hpp"
#include "platform/stm32f746.hpp"

using namespace stm32;

HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void) {
  bus::set(rcc::pwren);
  (void)bus::read(rcc::apb1enr);  // PWR is accessed only once its clock is on

  bus::set(pwr::oden);
  if (!hal_wait([] { return bus::test(pwr::odrdy); }, PWR_OVERDRIVE_TIMEOUT_VALUE)) return HAL_TIMEOUT;
  bus::set(pwr::odswen);
  if (!hal_wait([] { return bus::test(pwr::odswrdy); }, PWR_OVERDRIVE_TIMEOUT_VALUE)) return HAL_TIMEOUT;
  return HAL_OK;
}
