// Faults the chip would raise, one per build (CASE): the runner must take the
// fault the fault enables give and report the core halted in its handler.
#include "bare.hpp"

volatile uint32_t sink;

__attribute__((noinline)) void fault_here() {
#if CASE == 1 || CASE == 2
  sink = REG(0x6000'0000);  // nothing answers in the external memory bank
#elif CASE == 3
  REG(0x6000'0000) = 1;
#elif CASE == 4
  sink = REG(0xE000'E500);  // a reserved hole in the core's system page
#elif CASE == 5
  __asm__ volatile("vmov s0, %0\n vadd.f32 s0, s0, s0" ::"r"(sink) : "s0");  // the FPU is still off
#elif CASE == 6
  __asm__ volatile(".short 0xDE00");  // permanently undefined
#elif CASE == 7
  reinterpret_cast<void (*)()>(0xC000'0001)();  // code in SDRAM, which the default memory map does not execute
#endif
}

int main() {
  if (CASE == 2) SCB_SHCSR = SCB_SHCSR | (1u << 17);  // bus faults enabled
  fault_here();
  for (;;) __asm__ volatile("");
}

extern "C" void SysTick_Handler() {}
