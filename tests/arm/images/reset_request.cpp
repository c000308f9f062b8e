// A system reset by AIRCR.SYSRESETREQ. The first start leaves a word in RAM
// outside .data and .bss, turns the GPIOI clock on and requests the reset;
// the start after it (RCC_CSR.SFTRSTF set) says what the reset kept: the RAM
// word, and not the clock enable, then waits on SysTick.
#include "regs.hpp"

#define RAM_WORD REG(0x20030000)
constexpr uint32_t kMarker = 0x5EED'B007;

extern "C" void SysTick_Handler() {}

int main() {
  itm_init();
  itm_print("start\n");
  if ((RCC_CSR & (1u << 28)) == 0) {  // SFTRSTF: no software reset yet
    RAM_WORD = kMarker;
    RCC_AHB1ENR = RCC_AHB1ENR | (1u << 8);
    SCB_AIRCR = 0x05FA'0000 | (1u << 2);  // SYSRESETREQ
    __asm__ volatile("dsb");
    for (;;) {}
  }
  itm_print(RAM_WORD == kMarker ? "after a software reset: RAM kept\n" : "after a software reset: RAM lost\n");
  itm_print((RCC_AHB1ENR & (1u << 8)) == 0 ? "GPIOI clock off\n" : "GPIOI clock still on\n");
  systick_ms();
  for (;;) __asm__ volatile("wfi");
}
