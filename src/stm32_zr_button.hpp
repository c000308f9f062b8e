// Push-buttons on GPIO input pins, sampled at most every 50 ms.
#pragma once

#include "platform/hal/stm32f7xx_hal_gpio.hpp"

enum ButtonIndex : u8 {
  BUTTON_USER = 0,
};

struct ButtonEntry {
  ButtonIndex name;
  GPIO_TypeDef port;
  u16 pin;
  u32 pull;       // passed to the HAL unchanged
  u8 last_level;  // latest debounced sample: 1 pressed (high), 0 released
  u32 last_tick;  // HAL_GetTick at that sample
};

inline constexpr unsigned BUTTON_COUNT = 1;
inline constexpr u32 BUTTON_SAMPLE_MS = 50;  // a new sample only when more than this has passed

extern "C" {

extern ButtonEntry BUTTON[BUTTON_COUNT];

void ZR_Button_Init(void);
u8 ZR_Button_Read(ButtonIndex button);
u8 ZR_Button_OnPressed(ButtonIndex button);
u8 ZR_Button_OnClick(ButtonIndex button);
u8 ZR_Button_OnRelease(ButtonIndex button);

}  // extern "C"
