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

// The bit set/reset word that drives a row's initial level: the reset half
// (pin low) for init_state 0, the set half (pin high) otherwise.
constexpr u32 led_init_bsrr(const LedEntry& led) {
  return led.init_state == 0 ? u32{led.pin} << stm32::gpio::bsrr_reset_shift : u32{led.pin};
}

extern "C" {

extern const LedEntry LED[LED_COUNT];

void ZR_Led_Init(void);
void ZR_Led_Toggle(LedIndex led);

}  // extern "C"
