// Our STM32F7 HAL layer: initialisation and the millisecond tick.
#pragma once

#include "platform/types.hpp"

enum HAL_StatusTypeDef : u8 {
  HAL_OK = 0,
  HAL_ERROR = 1,
  HAL_BUSY = 2,
  HAL_TIMEOUT = 3,
};

// A handle's lock: an operation that finds its handle locked returns HAL_BUSY.
enum HAL_LockTypeDef : u8 {
  HAL_UNLOCKED = 0,
  HAL_LOCKED = 1,
};

// The priority the firmware gives the SysTick exception: the lowest of 16.
inline constexpr u32 TICK_INT_PRIORITY = 15;

extern "C" {

// Milliseconds since the tick first started; written only by the SysTick exception.
extern volatile u32 uwTick;

HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);  // weak, empty
HAL_StatusTypeDef HAL_InitTick(u32 tick_priority);
void HAL_IncTick(void);
u32 HAL_GetTick(void);
void HAL_Delay(u32 ms);

}  // extern "C"
