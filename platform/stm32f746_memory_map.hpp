// The chip's register blocks as the memory map lays them out: every
// peripheral on APB1, APB2, AHB1, AHB2 and AHB3, and the core's debug and
// trace blocks. An address inside none of them is a hole of the bus.
#pragma once

#include "platform/types.hpp"

namespace stm32::memory_map {

struct Block {
  const char* name;
  u32 base;
  u32 size;
  constexpr bool contains(u32 address) const { return address - base < size; }
};

inline constexpr u32 k1 = 0x400;
// clang-format off
inline constexpr Block blocks[] = {
    // APB1
    {"TIM2", 0x4000'0000, k1}, {"TIM3", 0x4000'0400, k1}, {"TIM4", 0x4000'0800, k1}, {"TIM5", 0x4000'0C00, k1},
    {"TIM6", 0x4000'1000, k1}, {"TIM7", 0x4000'1400, k1}, {"TIM12", 0x4000'1800, k1}, {"TIM13", 0x4000'1C00, k1},
    {"TIM14", 0x4000'2000, k1}, {"LPTIM1", 0x4000'2400, k1}, {"RTC", 0x4000'2800, k1}, {"WWDG", 0x4000'2C00, k1},
    {"IWDG", 0x4000'3000, k1}, {"SPI2", 0x4000'3800, k1}, {"SPI3", 0x4000'3C00, k1}, {"SPDIFRX", 0x4000'4000, k1},
    {"USART2", 0x4000'4400, k1}, {"USART3", 0x4000'4800, k1}, {"UART4", 0x4000'4C00, k1}, {"UART5", 0x4000'5000, k1},
    {"I2C1", 0x4000'5400, k1}, {"I2C2", 0x4000'5800, k1}, {"I2C3", 0x4000'5C00, k1}, {"I2C4", 0x4000'6000, k1},
    {"CAN1", 0x4000'6400, k1}, {"CAN2", 0x4000'6800, k1}, {"HDMI-CEC", 0x4000'6C00, k1}, {"PWR", 0x4000'7000, k1},
    {"DAC", 0x4000'7400, k1}, {"UART7", 0x4000'7800, k1}, {"UART8", 0x4000'7C00, k1},
    // APB2
    {"TIM1", 0x4001'0000, k1}, {"TIM8", 0x4001'0400, k1}, {"USART1", 0x4001'1000, k1}, {"USART6", 0x4001'1400, k1},
    {"ADC", 0x4001'2000, k1}, {"SDMMC1", 0x4001'2C00, k1}, {"SPI1", 0x4001'3000, k1}, {"SPI4", 0x4001'3400, k1},
    {"SYSCFG", 0x4001'3800, k1}, {"EXTI", 0x4001'3C00, k1}, {"TIM9", 0x4001'4000, k1}, {"TIM10", 0x4001'4400, k1},
    {"TIM11", 0x4001'4800, k1}, {"SPI5", 0x4001'5000, k1}, {"SPI6", 0x4001'5400, k1}, {"SAI1", 0x4001'5800, k1},
    {"SAI2", 0x4001'5C00, k1}, {"LTDC", 0x4001'6800, k1},
    // AHB1
    {"GPIOA", 0x4002'0000, k1}, {"GPIOB", 0x4002'0400, k1}, {"GPIOC", 0x4002'0800, k1}, {"GPIOD", 0x4002'0C00, k1},
    {"GPIOE", 0x4002'1000, k1}, {"GPIOF", 0x4002'1400, k1}, {"GPIOG", 0x4002'1800, k1}, {"GPIOH", 0x4002'1C00, k1},
    {"GPIOI", 0x4002'2000, k1}, {"GPIOJ", 0x4002'2400, k1}, {"GPIOK", 0x4002'2800, k1}, {"CRC", 0x4002'3000, k1},
    {"RCC", 0x4002'3800, k1}, {"FLASH", 0x4002'3C00, k1}, {"BKPSRAM", 0x4002'4000, 0x1000},
    {"DMA1", 0x4002'6000, k1}, {"DMA2", 0x4002'6400, k1}, {"ETHERNET", 0x4002'8000, 0x1400},
    {"DMA2D", 0x4002'B000, 0xC00}, {"USB_OTG_HS", 0x4004'0000, 0x4'0000},
    // AHB2
    {"USB_OTG_FS", 0x5000'0000, 0x4'0000}, {"DCMI", 0x5005'0000, k1}, {"CRYP", 0x5006'0000, k1},
    {"HASH", 0x5006'0400, k1}, {"RNG", 0x5006'0800, k1},
    // AHB3: the memory controllers' registers
    {"FMC", 0xA000'0000, 0x1000}, {"QUADSPI", 0xA000'1000, 0x1000},
    // the core's debug and trace blocks, and the chip's debug unit
    {"ITM", 0xE000'0000, 0x1000}, {"DWT", 0xE000'1000, 0x1000}, {"FPB", 0xE000'2000, 0x1000},
    {"TPIU", 0xE004'0000, 0x1000}, {"ETM", 0xE004'1000, 0x1000}, {"DBGMCU", 0xE004'2000, k1},
};
// clang-format on

// The block that holds `address`, or null for a hole.
constexpr const Block* block_at(u32 address) {
  for (const Block& b : blocks) {
    if (b.contains(address)) return &b;
  }
  return nullptr;
}

}  // namespace stm32::memory_map

static_assert(stm32::memory_map::block_at(0x4000'4404)->base == 0x4000'4400);
static_assert(stm32::memory_map::block_at(0x4001'6000) == nullptr);  // between SAI2 and the LTDC
