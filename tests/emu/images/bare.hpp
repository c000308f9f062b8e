// What the small test images with a C++ main share: the vector table, and a
// start-up that copies data, clears bss and calls main.
#pragma once

#include "vectors.hpp"

extern "C" int main();

extern "C" void Reset_Handler() {
  SCB_VTOR = 0x0800'0000;  // as the device system file does: the table at the start of flash
  for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;) *d++ = *s++;
  for (uint32_t* d = &_sbss; d < &_ebss;) *d++ = 0;
  main();
  for (;;) __asm__ volatile("");
}

inline void enable_fpu() {
  SCB_CPACR = SCB_CPACR | (0xFu << 20);
  __asm__ volatile("dsb\n isb" ::: "memory");
}
