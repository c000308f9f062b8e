// TIM2's channel 1 in PWM mode 1 on PA5 (AF1): 1 us ticks (16 MHz / 16), a
// 10 ms period (ARR 9999), high for the first 2.5 ms of each (CCR1 2500).
// Every millisecond SysTick's handler copies the pin, as IDR reads it, to the
// LED; the core sleeps in WFI in between.
#include "regs.hpp"

#define GPIOA_MODER REG(0x40020000)
#define GPIOA_IDR REG(0x40020010)
#define GPIOA_AFRL REG(0x40020020)
#define TIM2_CR1 REG(0x40000000)
#define TIM2_EGR REG(0x40000014)
#define TIM2_CCMR1 REG(0x40000018)
#define TIM2_CCER REG(0x40000020)
#define TIM2_PSC REG(0x40000028)
#define TIM2_ARR REG(0x4000002C)
#define TIM2_CCR1 REG(0x40000034)

extern "C" void SysTick_Handler() { GPIOI_ODR = (GPIOI_ODR & ~(1u << 1)) | (((GPIOA_IDR >> 5) & 1u) << 1); }

int main() {
  led_init();
  RCC_AHB1ENR = RCC_AHB1ENR | 1u;  // GPIOA
  RCC_APB1ENR = RCC_APB1ENR | 1u;  // TIM2
  (void)RCC_APB1ENR;
  GPIOA_AFRL = (GPIOA_AFRL & ~(0xFu << 20)) | (1u << 20);  // PA5 on AF1: TIM2_CH1
  GPIOA_MODER = (GPIOA_MODER & ~(3u << 10)) | (2u << 10);
  TIM2_PSC = 16 - 1;
  TIM2_ARR = 10'000 - 1;
  TIM2_CCR1 = 2'500;
  TIM2_CCMR1 = (6u << 4) | (1u << 3);  // PWM mode 1, CCR1 preloaded
  TIM2_CCER = 1;                       // CC1E: the output on
  TIM2_EGR = 1;                        // PSC, ARR and CCR1 loaded now
  TIM2_CR1 = 1 | (1u << 7);            // CEN, ARPE
  systick_ms();
  for (;;) __asm__ volatile("wfi");
}
