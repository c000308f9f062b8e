#include "platform/hal/stm32f7xx_hal_cortex.hpp"

void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }
__attribute__((weak)) void HAL_SYSTICK_Callback(void) {}
