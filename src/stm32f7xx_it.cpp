#include "src/stm32f7xx_it.hpp"

#include "platform/core.hpp"
#include "platform/hal/stm32f7xx_hal.hpp"
#include "platform/hal/stm32f7xx_hal_cortex.hpp"

void NMI_Handler(void) {}
void HardFault_Handler(void) { core::spin_forever(); }
void MemManage_Handler(void) { core::spin_forever(); }
void BusFault_Handler(void) { core::spin_forever(); }
void UsageFault_Handler(void) { core::spin_forever(); }
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

void SysTick_Handler(void) {
  HAL_IncTick();
  HAL_SYSTICK_IRQHandler();
}
