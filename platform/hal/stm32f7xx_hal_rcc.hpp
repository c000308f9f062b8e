// Our STM32F7 HAL layer: clock frequencies computed from the RCC registers.
#pragma once

#include "startup/system_stm32f7xx.hpp"  // SystemCoreClock

extern "C" {

u32 HAL_RCC_GetSysClockFreq(void);
u32 HAL_RCC_GetHCLKFreq(void);  // also stores the value in SystemCoreClock

}  // extern "C"
