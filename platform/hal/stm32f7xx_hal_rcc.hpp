// Our STM32F7 HAL layer: clock frequencies computed from the RCC registers,
// the oscillators, the main PLL and the bus clocks.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/stm32f746.hpp"
#include "startup/system_stm32f7xx.hpp"  // SystemCoreClock

// The main PLL, in this order: state, source, M, N, P, Q.
struct RCC_PLLInitTypeDef {
  u32 PLLState;
  u32 PLLSource;
  u32 PLLM;
  u32 PLLN;
  u32 PLLP;  // the divider itself: 2, 4, 6 or 8
  u32 PLLQ;
};

// Oscillator settings, in this order. Only the HSE and the PLL are configured;
// the LSE, HSI and LSI fields are not read.
struct RCC_OscInitTypeDef {
  u32 OscillatorType;
  u32 HSEState;
  u32 LSEState;
  u32 HSIState;
  u32 HSICalibrationValue;
  u32 LSIState;
  RCC_PLLInitTypeDef PLL;
};

// Bus clock settings, in this order: clocks to configure, system clock
// source, AHB, APB1 and APB2 dividers.
struct RCC_ClkInitTypeDef {
  u32 ClockType;
  u32 SYSCLKSource;
  u32 AHBCLKDivider;
  u32 APB1CLKDivider;
  u32 APB2CLKDivider;
};

inline constexpr u32 RCC_OSCILLATORTYPE_NONE = 0x0, RCC_OSCILLATORTYPE_HSE = 0x1;
inline constexpr u32 RCC_HSE_OFF = 0;
inline constexpr u32 RCC_HSE_ON = stm32::rcc::hseon.mask();
inline constexpr u32 RCC_HSE_BYPASS = stm32::rcc::hseon.mask() | stm32::rcc::hsebyp.mask();
inline constexpr u32 RCC_PLL_NONE = 0, RCC_PLL_OFF = 1, RCC_PLL_ON = 2;
inline constexpr u32 RCC_PLLSOURCE_HSI = 0;
inline constexpr u32 RCC_PLLSOURCE_HSE = stm32::rcc::pllsrc.mask();
inline constexpr u32 RCC_PLLP_DIV2 = 2, RCC_PLLP_DIV4 = 4, RCC_PLLP_DIV6 = 6, RCC_PLLP_DIV8 = 8;

inline constexpr u32 RCC_CLOCKTYPE_SYSCLK = 0x1, RCC_CLOCKTYPE_HCLK = 0x2, RCC_CLOCKTYPE_PCLK1 = 0x4,
                     RCC_CLOCKTYPE_PCLK2 = 0x8;
// The system clock source is the SW code.
inline constexpr u32 RCC_SYSCLKSOURCE_HSI = stm32::rcc::sw_hsi, RCC_SYSCLKSOURCE_HSE = stm32::rcc::sw_hse,
                     RCC_SYSCLKSOURCE_PLLCLK = stm32::rcc::sw_pll;
// The AHB divider is the HPRE code in place; both APB dividers are the PPRE code at bits 12:10.
inline constexpr u32 RCC_SYSCLK_DIV1 = stm32::rcc::hpre.place(0x0), RCC_SYSCLK_DIV2 = stm32::rcc::hpre.place(0x8);
inline constexpr stm32::Field RCC_APB_DIVIDER_CODE = stm32::rcc::ppre1;
inline constexpr u32 RCC_HCLK_DIV1 = stm32::rcc::ppre1.place(0x0), RCC_HCLK_DIV2 = stm32::rcc::ppre1.place(0x4),
                     RCC_HCLK_DIV4 = stm32::rcc::ppre1.place(0x5), RCC_HCLK_DIV8 = stm32::rcc::ppre1.place(0x6),
                     RCC_HCLK_DIV16 = stm32::rcc::ppre1.place(0x7);
static_assert(RCC_HCLK_DIV4 == 0x1400 && RCC_HCLK_DIV2 == 0x1000);

// Flash wait states, as the latency argument of HAL_RCC_ClockConfig.
inline constexpr u32 FLASH_LATENCY_5 = 5, FLASH_LATENCY_6 = 6, FLASH_LATENCY_7 = 7;

// Limits of the HAL's waits, in milliseconds of the tick.
inline constexpr u32 HSE_STARTUP_TIMEOUT = 100;
inline constexpr u32 PLL_TIMEOUT_VALUE = 2;
inline constexpr u32 CLOCKSWITCH_TIMEOUT_VALUE = 5000;

extern "C" {

u32 HAL_RCC_GetSysClockFreq(void);
u32 HAL_RCC_GetHCLKFreq(void);  // also stores the value in SystemCoreClock

// Starts (or stops) the HSE and configures the main PLL, whose parameters are
// written only while it is off. HAL_TIMEOUT when a ready flag does not follow
// in time; HAL_ERROR for a null record or for reconfiguring what drives SYSCLK.
HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* init);

// Raises the flash latency before the clock goes up (lowers it only after it
// has come down), each time confirmed by reading it back; sets the dividers;
// switches the system clock and waits until the switch is reported; then
// recomputes SystemCoreClock and restarts the tick for it. HAL_ERROR for a
// source that is not ready or a latency that does not take.
HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* init, u32 flash_latency);

}  // extern "C"
