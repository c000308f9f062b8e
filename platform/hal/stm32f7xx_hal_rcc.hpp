// Our STM32F7 HAL layer: clock frequencies computed from the RCC registers.
#pragma once

#include "platform/types.hpp"

extern "C" {

// Core clock in Hz; starts at the internal oscillator's 16 MHz.
extern u32 SystemCoreClock;

u32 HAL_RCC_GetSysClockFreq(void);
u32 HAL_RCC_GetHCLKFreq(void);  // also stores the value in SystemCoreClock

}  // extern "C"
