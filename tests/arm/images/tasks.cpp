// Two threads on the process stack, switched in PendSV as an RTOS switches
// them: SysTick pends PendSV every millisecond; PendSV saves r4-r11 (and
// s16-s31 when the thread has an FP context, EXC_RETURN bit 4 clear) on the
// thread's stack and restores the other's. Each thread counts in a float
// and in an integer and checks that they agree after every step; after
// 20 ms each prints what it saw on the ITM console.
#include "regs.hpp"

struct Task {
  uint32_t* sp;
};
Task g_tasks[2];
uint32_t g_current;  // read by PendSV
volatile uint32_t g_ms;
volatile uint32_t g_switches;
alignas(8) uint32_t g_stack_b[512];
alignas(8) uint32_t g_stack_a[512];

extern "C" void SysTick_Handler() {
  g_ms = g_ms + 1;
  SCB_ICSR = 1u << 28;  // PENDSVSET
}

// The switch; r0 the outgoing thread's stack, g_tasks[g_current] its slot.
extern "C" __attribute__((naked)) void PendSV_Handler() {
  __asm__ volatile(
      "mrs r0, psp\n"
      "tst lr, #0x10\n"
      "it eq\n"
      "vstmdbeq r0!, {s16-s31}\n"
      "stmdb r0!, {r4-r11, lr}\n"
      "ldr r1, =g_current\n"
      "ldr r2, [r1]\n"
      "ldr r3, =g_tasks\n"
      "str r0, [r3, r2, lsl #2]\n"
      "eor r2, r2, #1\n"
      "str r2, [r1]\n"
      "ldr r0, [r3, r2, lsl #2]\n"
      "ldmia r0!, {r4-r11, lr}\n"
      "tst lr, #0x10\n"
      "it eq\n"
      "vldmiaeq r0!, {s16-s31}\n"
      "msr psp, r0\n"
      "ldr r1, =g_switches\n"
      "ldr r2, [r1]\n"
      "add r2, r2, #1\n"
      "str r2, [r1]\n"
      "bx lr\n");
}

static void report(char name, uint32_t steps, bool ok) {
  itm_put(name);
  itm_print(ok ? ": ok\n" : ": wrong\n");
  (void)steps;
}

// Counts in s-registers across the switches: a lost FP register shows as a mismatch.
template <char Name>
[[noreturn]] void task() {
  float f = 0.0f, g = 0.5f;
  uint32_t n = 0;
  bool ok = true;
  bool told = false;
  for (;;) {
    f += 1.0f;
    g += 2.0f;
    ++n;
    if (f != static_cast<float>(n) || g != 0.5f + 2.0f * static_cast<float>(n)) ok = false;
    if (n == (1u << 20)) f = g = 0.0f, n = 0, g = 0.5f;
    if (!told && g_ms >= 20) {
      told = true;
      __asm__ volatile("cpsid i");
      report(Name, n, ok && g_switches > 10);
      __asm__ volatile("cpsie i");
    }
  }
}

int main() {
  SCB_CPACR = SCB_CPACR | (0xFu << 20);
  __asm__ volatile("dsb\n isb");
  itm_init();
  SCB_SHPR3 = (0xF0u << 16) | (0x80u << 24);  // PendSV lowest, SysTick above it
  // Thread B's first frame: what PendSV restores, then the exception frame it returns through.
  uint32_t* sp = g_stack_b + 512;
  *--sp = 1u << 24;                                      // xPSR: Thumb
  *--sp = reinterpret_cast<uint32_t>(&task<'B'>) & ~1u;  // PC
  for (int i = 0; i < 6; ++i) *--sp = 0;                 // LR, r12, r3..r0
  *--sp = 0xFFFF'FFFD;                                   // EXC_RETURN: thread, process stack, no FP
  for (int i = 0; i < 8; ++i) *--sp = 0;                 // r11..r4
  g_tasks[1].sp = sp;
  g_current = 0;
  // Thread A is this code from here on, on the process stack.
  __asm__ volatile("msr psp, %0\n movs r0, #2\n msr control, r0\n isb" ::"r"(g_stack_a + 512) : "r0", "memory");
  systick_ms();
  task<'A'>();
}
