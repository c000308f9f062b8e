// The independent watchdog with a 10 ms timeout (LSI 32 kHz / 4, reload 80).
// With REFRESH, SysTick reloads it every millisecond; without, the board
// resets. Each start prints on the ITM console whether the last reset was
// the watchdog's (RCC_CSR.IWDGRSTF), then clears the flags. With FAULT the
// firmware runs into an undefined instruction once the watchdog runs and
// spins in its HardFault handler until the watchdog resets the chip.
#include "regs.hpp"

#define IWDG_KR REG(0x40003000)
#define IWDG_PR REG(0x40003004)
#define IWDG_RLR REG(0x40003008)
#define IWDG_SR REG(0x4000300C)

extern "C" void SysTick_Handler() {
#ifdef REFRESH
  IWDG_KR = 0xAAAA;
#endif
}

int main() {
  itm_init();
  itm_print((RCC_CSR & (1u << 29)) != 0 ? "start after a watchdog reset\n" : "start\n");
  RCC_CSR = RCC_CSR | (1u << 24);  // RMVF
  IWDG_KR = 0xCCCC;                // start
  IWDG_KR = 0x5555;                // unlock PR and RLR
  IWDG_PR = 0;                     // /4
  IWDG_RLR = 80;
  while (IWDG_SR != 0) {  // the new values reach the LSI domain
  }
  IWDG_KR = 0xAAAA;
#ifdef FAULT
  __asm__ volatile("udf #0");
#endif
  systick_ms();
  for (;;) __asm__ volatile("wfi");
}
