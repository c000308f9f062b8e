// TIM2's update interrupt every 100 ms (16 MHz / 16 000 / 100) toggles the
// LED; the core sleeps in WFI in between. With NO_VTOR the start-up never
// writes VTOR: the table at the boot address takes the interrupt.
#include "regs.hpp"

#define TIM2_CR1 REG(0x40000000)
#define TIM2_DIER REG(0x4000000C)
#define TIM2_SR REG(0x40000010)
#define TIM2_EGR REG(0x40000014)
#define TIM2_PSC REG(0x40000028)
#define TIM2_ARR REG(0x4000002C)

extern "C" void TIM2_IRQHandler() {
  TIM2_SR = ~1u;  // UIF is cleared by writing 0
  led_toggle();
}

IRQ_VECTOR(28, TIM2_IRQHandler);

int main() {
  led_init();
  RCC_APB1ENR = RCC_APB1ENR | 1u;  // TIM2
  (void)RCC_APB1ENR;
  TIM2_PSC = 16'000 - 1;
  TIM2_ARR = 100 - 1;
  TIM2_EGR = 1;  // load the prescaler now
  TIM2_SR = 0;
  TIM2_DIER = 1;
  nvic_enable(28);
  TIM2_CR1 = 1;
  for (;;) __asm__ volatile("wfi");
}
