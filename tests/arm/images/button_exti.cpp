// The button on PI11 through EXTI line 11 (SYSCFG EXTICR3 selects port I):
// each press's rising edge raises EXTI15_10 (IRQ 40), whose handler toggles
// the LED (clean contacts: no debouncing).
#include "regs.hpp"

#define SYSCFG_EXTICR3 REG(0x40013810)
#define EXTI_IMR REG(0x40013C00)
#define EXTI_RTSR REG(0x40013C08)
#define EXTI_PR REG(0x40013C14)

extern "C" void EXTI15_10_IRQHandler() {
  EXTI_PR = 1u << 11;
  led_toggle();
}

IRQ_VECTOR(40, EXTI15_10_IRQHandler);

int main() {
  led_init();                              // GPIOI's clock too; PI11 stays an input
  RCC_APB2ENR = RCC_APB2ENR | (1u << 14);  // SYSCFG
  (void)RCC_APB2ENR;
  SYSCFG_EXTICR3 = (SYSCFG_EXTICR3 & ~(0xFu << 12)) | (8u << 12);  // line 11 from port I
  EXTI_RTSR = EXTI_RTSR | (1u << 11);
  EXTI_IMR = EXTI_IMR | (1u << 11);
  nvic_enable(40);
  systick_ms();
  for (;;) __asm__ volatile("wfi");
}
