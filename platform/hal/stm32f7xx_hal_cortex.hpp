// Our STM32F7 HAL layer: NVIC priorities, SysTick and the MPU.
#pragma once

#include "platform/types.hpp"

// Exception numbers as the NVIC functions take them: system exceptions negative.
enum IRQn_Type : int {
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
};

// AIRCR.PRIGROUP values; group 4 leaves all four priority bits to pre-emption.
inline constexpr u32 NVIC_PRIORITYGROUP_4 = 3;

extern "C" {

void HAL_NVIC_SetPriorityGrouping(u32 priority_group);
void HAL_NVIC_SetPriority(IRQn_Type irq, u32 preempt_priority, u32 sub_priority);
u32 HAL_SYSTICK_Config(u32 ticks_per_interrupt);
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);  // weak, empty

}  // extern "C"
