// A hardware-rule breach that is no fault: a store to GPIOI's output register
// while the port's clock is still off. With a debugger the core stops after it.
#include "bare.hpp"

volatile uint32_t done;

__attribute__((noinline)) void set_led_too_early() {
  REG(0x4002'2014) = 1u << 1;  // GPIOI ODR; RCC_AHB1ENR.GPIOIEN is still 0
  done = 1;
}

int main() {
  set_led_too_early();
  for (;;) __asm__ volatile("");
}

extern "C" void SysTick_Handler() {}
