// Our STM32F7 HAL layer: GPIO pin configuration and pin levels.
#pragma once

#include "platform/stm32f746.hpp"

// A GPIO port, named by its register block.
using GPIO_TypeDef = stm32::Block;

// Pin settings, in this order: pin mask, mode, pull, speed, alternate function.
struct GPIO_InitTypeDef {
  u32 Pin;
  u32 Mode;
  u32 Pull;
  u32 Speed;
  u32 Alternate;
};

// Mode: bits 1:0 are the MODER code, bit 4 selects an open-drain output stage.
inline constexpr u32 GPIO_MODE_INPUT = 0;
inline constexpr u32 GPIO_MODE_OUTPUT_PP = 1;
inline constexpr u32 GPIO_MODE_AF_PP = 2;
inline constexpr u32 GPIO_MODE_ANALOG = 3;
inline constexpr u32 GPIO_MODE_OPEN_DRAIN = 0x10;
inline constexpr u32 GPIO_MODE_OUTPUT_OD = GPIO_MODE_OUTPUT_PP | GPIO_MODE_OPEN_DRAIN;
inline constexpr u32 GPIO_MODE_AF_OD = GPIO_MODE_AF_PP | GPIO_MODE_OPEN_DRAIN;
// Pull and speed are the PUPDR and OSPEEDR codes.
inline constexpr u32 GPIO_NOPULL = 0;
inline constexpr u32 GPIO_PULLUP = 1;
inline constexpr u32 GPIO_PULLDOWN = 2;
inline constexpr u32 GPIO_SPEED_FREQ_LOW = 0;
inline constexpr u32 GPIO_SPEED_FREQ_MEDIUM = 1;
inline constexpr u32 GPIO_SPEED_FREQ_HIGH = 2;
inline constexpr u32 GPIO_SPEED_FREQ_VERY_HIGH = 3;

enum GPIO_PinState : u8 { GPIO_PIN_RESET = 0, GPIO_PIN_SET = 1 };

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef port, const GPIO_InitTypeDef* init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef port, u16 pin);
void HAL_GPIO_WritePin(GPIO_TypeDef port, u16 pin, GPIO_PinState state);

}  // extern "C"
