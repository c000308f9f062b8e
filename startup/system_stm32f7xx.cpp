#include "startup/system_stm32f7xx.hpp"

u32 SystemCoreClock = 16'000'000;

void SystemInit(void) {}
