#include "platform/hal/stm32f7xx_hal.hpp"

#include "platform/bus.hpp"

volatile u32 uwTick;

HAL_StatusTypeDef HAL_Init(void) { return HAL_OK; }
void HAL_IncTick(void) { uwTick = uwTick + 1; }
u32 HAL_GetTick(void) {
  bus::tick_poll();
  return uwTick;
}
void HAL_Delay(u32 ms) {
  const u32 start = HAL_GetTick();
  while (HAL_GetTick() - start < ms) {
  }
}
