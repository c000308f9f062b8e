// Our STM32F7 HAL layer: the regulator's over-drive mode, needed above 180 MHz.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"

// Limit of each over-drive wait, in milliseconds of the tick.
inline constexpr u32 PWR_OVERDRIVE_TIMEOUT_VALUE = 1000;

extern "C" {

// Switches the power controller's clock on, enables the over-drive and waits
// until it is ready, then switches to it and waits until the switch is done.
// HAL_TIMEOUT when a wait lasts more than 1 s.
HAL_StatusTypeDef HAL_PWREx_EnableOverDrive(void);

}  // extern "C"
