// What every small test image shares: the core's registers it touches, the
// start-up (data, bss, then main) and a vector table of the system exceptions.
// Each fault handler is a function of its own that spins, so the runner can
// name the one it halts in.
#pragma once

#include <stdint.h>

#define REG(address) (*reinterpret_cast<volatile uint32_t*>(address))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define SCB_SHCSR REG(0xE000ED24)
#define SCB_SHPR3 REG(0xE000ED20)
#define SCB_CPACR REG(0xE000ED88)
#define SCB_VTOR REG(0xE000ED08)

extern "C" {
extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
int main();
void Reset_Handler();
void SysTick_Handler();
}

#define SPIN_HANDLER(name) \
  extern "C" __attribute__((noinline, used)) void name() { for (;;) __asm__ volatile(""); }
SPIN_HANDLER(NMI_Handler)
SPIN_HANDLER(HardFault_Handler)
SPIN_HANDLER(MemManage_Handler)
SPIN_HANDLER(BusFault_Handler)
SPIN_HANDLER(UsageFault_Handler)
SPIN_HANDLER(Other_Handler)

extern "C" __attribute__((section(".isr_vector"), used)) void (*const g_vectors[16])() = {
    reinterpret_cast<void (*)()>(&_estack), Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler,
    BusFault_Handler, UsageFault_Handler, nullptr, nullptr, nullptr, nullptr, Other_Handler, Other_Handler, nullptr,
    Other_Handler, SysTick_Handler,
};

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
