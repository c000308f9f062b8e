// System bring-up (protection, caches, 200 MHz clock tree) and port clocks.
#pragma once

#include "platform/hal/stm32f7xx_hal_gpio.hpp"

extern "C" {

void ZR_System_Init(void);

// Switches on the clock of the GPIO port with this register block; any other
// address is ignored.
void ZR_System_ClockEnable(GPIO_TypeDef port);

}  // extern "C"

namespace zr_system {
// One set/way invalidation pass over the level 1 data cache that `ccsidr`
// describes: sets from the highest down, within each the ways from the highest
// down. ZR_System_Init runs it twice; it is here so that it can be tested.
void dcache_set_way_pass(u32 ccsidr);
}  // namespace zr_system
