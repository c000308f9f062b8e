// A checksum of integer, flag and floating-point work, run once with SysTick
// interrupting it every 1000 core clocks (TICKS=1) and once without (TICKS=0):
// exception entry and return must leave the interrupted code's registers, FP
// registers and flags exactly as they were, so both runs give the same sum.
#include "bare.hpp"

volatile uint32_t ticks;
volatile uint32_t result;
volatile uint32_t done;

// Clobbers what the core saves on entry (r0-r3, r12, the flags, s0-s15, FPSCR).
extern "C" void SysTick_Handler() {
  ticks = ticks + 1;
  __asm__ volatile(
      "movs r0, #0\n mov r1, r0\n mov r2, r0\n mov r3, r0\n mov r12, r0\n"
      "cmp r0, #1\n vmov s0, r0\n vmov s1, r0\n vmov s2, r0\n vmov s3, r0\n vmov s4, r0\n vmov s5, r0\n"
      "vmov s6, r0\n vmov s7, r0\n vmov s8, r0\n vmov s9, r0\n vmov s10, r0\n vmov s11, r0\n vmov s12, r0\n"
      "vmov s13, r0\n vmov s14, r0\n vmov s15, r0\n movw r0, #0xFFFF\n movt r0, #0xF7C0\n vmsr fpscr, r0\n" ::
          : "r0", "r1", "r2", "r3", "r12", "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
            "s10", "s11", "s12", "s13", "s14", "s15");
}

__attribute__((noinline)) uint32_t checksum(uint32_t n) {
  uint32_t a = 0x1234'5678, b = 0x9ABC'DEF0, lo = 0;
  float f = 1.0f, g = 0.5f;
  for (uint32_t i = 0; i < n; ++i) {
    a = a * 1664525u + 1013904223u;
    b ^= (a >> 7) + (b << 3);
    if (static_cast<int32_t>(a ^ b) < 0) b += i;
    f = f * 1.0001f + g;
    if (f > 1000.0f) f -= 999.0f;
    a += static_cast<uint32_t>(f * 16.0f);
    g = -g * 0.99f;
    // Flags live across a block boundary, where an exception may be taken.
    __asm__ volatile(
        "cmp %[a], %[b]\n b 1f\n 1: ite hi\n addhi %[b], %[b], #3\n addls %[b], %[b], #5\n"
        "adds %[lo], %[lo], %[a]\n b 2f\n 2: adc %[b], %[b], #0\n"
        : [b] "+r"(b), [lo] "+r"(lo)
        : [a] "r"(a)
        : "cc");
  }
  return a ^ b ^ lo;
}

int main() {
  enable_fpu();
  if (TICKS) {
    SCB_SHPR3 = 0xF0u << 24;  // SysTick at the lowest priority
    SYST_RVR = 999;
    SYST_CVR = 0;
    SYST_CSR = 7;  // core clock, interrupt, enable
  }
  result = checksum(200'000);
  done = 1;
  for (;;) __asm__ volatile("");
}
