#include "src/stm32_zr_led.hpp"

const LedEntry LED[LED_COUNT] = {
    {LED_USER, stm32::gpio::I, 0x0002, 0},
};

void ZR_Led_Init(void) {}
void ZR_Led_Toggle(LedIndex) {}
