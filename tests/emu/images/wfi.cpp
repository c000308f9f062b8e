// Sleeps in WFI between SysTick exceptions: each exception wakes the core once.
#include "bare.hpp"

volatile uint32_t ticks;
volatile uint32_t wakeups;

extern "C" void SysTick_Handler() { ticks = ticks + 1; }

int main() {
  SCB_SHPR3 = 0xF0u << 24;
  SYST_RVR = 15'999;  // 1 ms at the reset clock of 16 MHz
  SYST_CVR = 0;
  SYST_CSR = 7;
  for (;;) {
    __asm__ volatile("wfi" ::: "memory");
    wakeups = wakeups + 1;
  }
}
