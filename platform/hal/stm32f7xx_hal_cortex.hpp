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

// One MPU region, in this order: enable, region number, base address, size,
// sub-region disable, type extension, access permission, instruction access,
// shareable, cacheable, bufferable. Every field but the base address is 8-bit;
// each holds the value of its RASR field.
struct MPU_Region_InitTypeDef {
  u8 Enable;
  u8 Number;
  u32 BaseAddress;
  u8 Size;  // the region spans 2^(Size + 1) bytes
  u8 SubRegionDisable;
  u8 TypeExtField;
  u8 AccessPermission;
  u8 DisableExec;
  u8 IsShareable;
  u8 IsCacheable;
  u8 IsBufferable;
};

inline constexpr u8 MPU_REGION_DISABLE = 0, MPU_REGION_ENABLE = 1;
inline constexpr u8 MPU_REGION_NUMBER0 = 0;
inline constexpr u8 MPU_REGION_SIZE_256KB = 0x11;
inline constexpr u8 MPU_TEX_LEVEL0 = 0;
inline constexpr u8 MPU_REGION_NO_ACCESS = 0, MPU_REGION_FULL_ACCESS = 3;
inline constexpr u8 MPU_INSTRUCTION_ACCESS_ENABLE = 0, MPU_INSTRUCTION_ACCESS_DISABLE = 1;
inline constexpr u8 MPU_ACCESS_NOT_SHAREABLE = 0, MPU_ACCESS_SHAREABLE = 1;
inline constexpr u8 MPU_ACCESS_NOT_CACHEABLE = 0, MPU_ACCESS_CACHEABLE = 1;
inline constexpr u8 MPU_ACCESS_NOT_BUFFERABLE = 0, MPU_ACCESS_BUFFERABLE = 1;

extern "C" {

void HAL_NVIC_SetPriorityGrouping(u32 priority_group);
void HAL_NVIC_SetPriority(IRQn_Type irq, u32 preempt_priority, u32 sub_priority);
u32 HAL_SYSTICK_Config(u32 ticks_per_interrupt);
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);  // weak, empty

// Selects the record's region and writes its base address and attributes, or
// switches the region off when the record says so. Does not touch MPU CTRL.
void HAL_MPU_ConfigRegion(const MPU_Region_InitTypeDef* init);

}  // extern "C"
