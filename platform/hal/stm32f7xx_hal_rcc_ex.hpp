// Our STM32F7 HAL layer: peripheral kernel clocks; here, the LCD pixel clock
// from PLLSAI.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/stm32f746.hpp"

// PLLSAI's multiplier and dividers, in this order: N, R, Q, P.
struct RCC_PLLSAIInitTypeDef {
  u32 PLLSAIN;
  u32 PLLSAIR;
  u32 PLLSAIQ;
  u32 PLLSAIP;
};

// Peripheral clock settings, in this order: the peripherals to configure,
// PLLSAI, and its Q and LCD (R) post-dividers. For the LTDC selection only
// PLLSAIN, PLLSAIR and PLLSAIDivR are read.
struct RCC_PeriphCLKInitTypeDef {
  u32 PeriphClockSelection;
  RCC_PLLSAIInitTypeDef PLLSAI;
  u32 PLLSAIDivQ;
  u32 PLLSAIDivR;
};

inline constexpr u32 RCC_PERIPHCLK_LTDC = 0x0000'0008;
// The LCD clock divider is the PLLSAIDIVR code in place in DCKCFGR1.
inline constexpr u32 RCC_PLLSAIDIVR_2 = stm32::rcc::pllsaidivr.place(0),
                     RCC_PLLSAIDIVR_4 = stm32::rcc::pllsaidivr.place(1),
                     RCC_PLLSAIDIVR_8 = stm32::rcc::pllsaidivr.place(2),
                     RCC_PLLSAIDIVR_16 = stm32::rcc::pllsaidivr.place(3);
static_assert(RCC_PLLSAIDIVR_4 == 0x0001'0000);

// Limit of each wait for PLLSAI to stop or to lock, in milliseconds of the tick.
inline constexpr u32 PLLSAI_TIMEOUT_VALUE = 100;

extern "C" {

// For the LTDC selection: stops PLLSAI and waits until it has stopped, sets N
// and R (keeping its P and Q), sets the LCD clock divider, starts PLLSAI and
// waits for lock. HAL_TIMEOUT when a wait lasts more than 100 ms; selections
// other than the LTDC are not configured.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* init);

}  // extern "C"
