// A compute-bound stretch for comparing emulator speeds: integer, flag and
// floating-point work in registers, ITERATIONS turns of 25 instructions. The
// same code is linked for the STM32F746 board (run by the emulator runner,
// ends in a spin the runner reports as one that never ends) and for qemu-system-arm's
// mps2-an500 (vector table at 0, ends with a semihosting exit).
#include <stdint.h>

extern "C" {
extern uint32_t _estack;
void Reset_Handler();
}

__attribute__((section(".isr_vector"), used)) void (*const g_vectors[2])() = {reinterpret_cast<void (*)()>(&_estack),
                                                                              Reset_Handler};

volatile uint32_t result;

__attribute__((noinline)) uint32_t checksum(uint32_t n) {
  uint32_t a = 0x1234'5678, b = 0x9ABC'DEF0;
  float f = 1.0f, g = 0.5f;
  for (uint32_t i = 0; i < n; ++i) {
    a = a * 1664525u + 1013904223u;
    b ^= (a >> 7) + (b << 3);
    if (static_cast<int32_t>(a ^ b) < 0) b += i;
    f = f * 1.0001f + g;
    if (f > 1000.0f) f -= 999.0f;
    a += static_cast<uint32_t>(f * 16.0f);
    g = -g * 0.99f;
  }
  return a ^ b;
}

extern "C" void Reset_Handler() {
  *reinterpret_cast<volatile uint32_t*>(0xE000'ED88) |= 0xFu << 20;  // CP10, CP11: the FPU
  __asm__ volatile("dsb\n isb" ::: "memory");
  result = checksum(ITERATIONS);
#if SEMIHOSTING
  // SYS_EXIT with ADP_Stopped_ApplicationExit: the emulator ends.
  __asm__ volatile("mov r0, #0x18\n ldr r1, =0x20026\n bkpt 0xAB" ::: "r0", "r1");
#endif
  for (;;) __asm__ volatile("");
}
