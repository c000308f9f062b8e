// The exception model on the emulated core, one case per build (CASE): each
// handler logs its entry (upper case) and its return (lower case) in `log`;
// main logs 'm' where it stands. P PendSV, A IRQ37, B IRQ38, S SVCall.
extern "C" void SVC_Handler();
extern "C" void PendSV_Handler();
#define SVC_VECTOR SVC_Handler
#define PENDSV_VECTOR PendSV_Handler
#include "bare.hpp"

#define NVIC_ISER1 REG(0xE000E104)
#define NVIC_ISPR1 REG(0xE000E204)
#define NVIC_IPR9 REG(0xE000E424)
#define SCB_ICSR REG(0xE000ED04)
#define SCB_AIRCR REG(0xE000ED0C)
#define SCB_SHPR2 REG(0xE000ED1C)
#define STIR REG(0xE000EF00)

char log_text[32];
volatile uint32_t log_size;
volatile uint32_t chained_lr;    // LR in the handler that was tail-chained
volatile uint32_t svc_frame_r0;  // r0 as the SVC's frame on the process stack holds it
volatile uint32_t thread_sp_after;
volatile uint32_t thread_control_after;

static void note(char c) {
  log_text[log_size] = c;
  log_size = log_size + 1;
}
// Each pend is followed by DSB and ISB, as the core's documentation asks
// for the exception to be taken before the next instruction.
static void sync() { __asm__ volatile("dsb\n isb" ::: "memory"); }
static void pend_a() {
  STIR = 37;
  sync();
}
static void pend_b() {
  NVIC_ISPR1 = 1u << (38 - 32);
  sync();
}
static void pend_pendsv() {
  SCB_ICSR = 1u << 28;
  sync();
}

extern "C" void PendSV_Handler() {
  note('P');
  uint32_t lr;
  __asm__ volatile("mov %0, lr" : "=r"(lr));
  chained_lr = lr;
  if (CASE == 1) pend_a();
  note('p');
}

extern "C" void IRQ37_Handler() {
  note('A');
  if (CASE == 2) pend_pendsv();
  if (CASE == 6) __asm__ volatile("svc #1");
  note('a');
}

extern "C" void IRQ38_Handler() {
  note('B');
  if (CASE == 3 || CASE == 4) pend_a();
  note('b');
}

extern "C" void SVC_Handler() {
  note('S');
  uint32_t psp;
  __asm__ volatile("mrs %0, psp" : "=r"(psp));
  svc_frame_r0 = *reinterpret_cast<uint32_t*>(psp);
  note('s');
}

extern "C" __attribute__((section(".isr_vector_irq"), used)) void (*const g_irq_vectors[39])() = {
    Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler,
    Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler,
    Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler,
    Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler,
    Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler, Other_Handler,
    Other_Handler, Other_Handler, IRQ37_Handler, IRQ38_Handler,
};

alignas(8) uint32_t g_process_stack[128];

int main() {
  SCB_SHPR3 = 0xF0u << 16;                   // PendSV lowest
  SCB_SHPR2 = 0x40u << 24;                   // SVCall 0x40
  NVIC_IPR9 = (0x40u << 8) | (0x50u << 16);  // IRQ37 0x40, IRQ38 0x50
  NVIC_ISER1 = (1u << 5) | (1u << 6);
  if (CASE == 3) SCB_AIRCR = 0x05FA'0000 | (4u << 8);  // 0x40 and 0x50 in one group
  if (CASE == 4) SCB_AIRCR = 0x05FA'0000 | (3u << 8);  // groups apart
  if (CASE == 6) NVIC_IPR9 = 0x00u << 8;               // IRQ37 above SVCall
  switch (CASE) {
    case 1: pend_pendsv(); break;
    case 2: pend_a(); break;
    case 3:
    case 4: pend_b(); break;
    case 5:  // BASEPRI holds IRQ37 off until it is lowered
      __asm__ volatile("msr basepri, %0" ::"r"(0x40u));
      pend_a();
      note('m');
      __asm__ volatile("msr basepri, %0\n isb" ::"r"(0u));
      break;
    case 6: pend_a(); break;
    case 7: {  // an unprivileged thread on the process stack calls SVC
      __asm__ volatile("msr psp, %0\n movs r0, #3\n msr control, r0\n isb" ::"r"(g_process_stack + 128) : "r0");
      register uint32_t r0 __asm__("r0") = 0x1234'5678;
      __asm__ volatile("svc #0" : "+r"(r0));
      uint32_t sp;
      __asm__ volatile("mov %0, sp" : "=r"(sp));
      thread_sp_after = sp;
      uint32_t control;
      __asm__ volatile("mrs %0, control" : "=r"(control));
      thread_control_after = control;
      break;
    }
  }
  note('m');
  for (;;) __asm__ volatile("");
}

extern "C" void SysTick_Handler() {}
