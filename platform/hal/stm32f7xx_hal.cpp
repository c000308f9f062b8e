#include "platform/hal/stm32f7xx_hal.hpp"

#include "platform/bus.hpp"
#include "platform/hal/stm32f7xx_hal_cortex.hpp"
#include "platform/hal/stm32f7xx_hal_rcc.hpp"
#include "platform/stm32f746.hpp"

volatile u32 uwTick;

HAL_StatusTypeDef HAL_Init(void) {
  bus::set(stm32::flash::arten);
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  const HAL_StatusTypeDef tick = HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return tick;
}

__attribute__((weak)) void HAL_MspInit(void) {}

HAL_StatusTypeDef HAL_InitTick(u32 tick_priority) {
  if (HAL_SYSTICK_Config(HAL_RCC_GetHCLKFreq() / 1000) != 0) return HAL_ERROR;
  // Only the four implemented bits exist: a larger priority cannot be represented.
  if (tick_priority >= (1u << stm32::nvic_priority_bits)) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, tick_priority, 0);
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + 1; }

u32 HAL_GetTick(void) {
  bus::tick_poll(&uwTick);
  return uwTick;
}

// Waits until at least `ms` increments have passed, no tick added. A wait that
// is already over reads the tick only once, so 0 returns without polling on.
void HAL_Delay(u32 ms) {
  const u32 start = HAL_GetTick();
  u32 now = start;
  while (now - start < ms) now = HAL_GetTick();
}
