// The device system file: what runs before the static initialisers and main.
#pragma once

#include "platform/types.hpp"

extern "C" {

extern u32 SystemCoreClock;  // Hz; 16 MHz from reset until the HAL recomputes it

void SystemInit(void);

}  // extern "C"
