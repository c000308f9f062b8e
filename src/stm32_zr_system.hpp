// System bring-up (protection, caches, 200 MHz clock tree) and port clocks.
#pragma once

#include "platform/hal/stm32f7xx_hal_gpio.hpp"

extern "C" {

void ZR_System_Init(void);

// Switches on the clock of the GPIO port with this register block; any other
// address is ignored.
void ZR_System_ClockEnable(GPIO_TypeDef port);

}  // extern "C"
