// LEDs on GPIO output pins, one table row each.
#pragma once

#include "platform/hal/stm32f7xx_hal_gpio.hpp"

enum LedIndex : u8 {
  LED_USER = 0,
};

struct LedEntry {
  LedIndex name;
  GPIO_TypeDef port;
  u16 pin;
  u8 init_state;  // 0 off (pin low), else on (pin high)
};

inline constexpr unsigned LED_COUNT = 1;

extern "C" {

extern const LedEntry LED[LED_COUNT];

void ZR_Led_Init(void);
void ZR_Led_Toggle(LedIndex led);

}  // extern "C"
