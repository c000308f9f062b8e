#include "startup/startup_stm32.hpp"

#include "startup/system_stm32f7xx.hpp"

#include <cstddef>

// Symbols the linker script defines; only their addresses mean anything.
extern "C" {
extern u32 _estack;
extern u32 _sidata, _sdata, _edata;
extern u32 _sbss, _ebss;
using Initialiser = void (*)(void);
extern const Initialiser __preinit_array_start[], __preinit_array_end[];
extern const Initialiser __init_array_start[], __init_array_end[];
}

// The demo's entry point, reached through its symbol: C++ does not let a
// program call main by name.
extern "C" int firmware_entry(void) __asm__("main");

// The exceptions the demo does not handle itself spin here; the handlers of
// stm32f7xx_it replace every one of these weak names.
extern "C" void Default_Handler(void) {
  for (;;) {
    __asm__ volatile("");
  }
}

// The block copy and clear that the compiler emits for the firmware's
// records (a few dozen bytes, during the bring-up). The library's versions are
// built for large blocks and would be a twentieth of the code; these loops
// must not be turned back into calls of themselves (this module is compiled
// with -fno-tree-loop-distribute-patterns) and must outlive link-time
// optimisation, which sees no call of them before it emits the code (used).
extern "C" [[gnu::used]] void* memcpy(void* destination, const void* source, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  while (n-- != 0) *d++ = *s++;
  return destination;
}

extern "C" [[gnu::used]] void* memset(void* destination, int value, std::size_t n) {
  auto* d = static_cast<unsigned char*>(destination);
  while (n-- != 0) *d++ = static_cast<unsigned char>(value);
  return destination;
}

#define ZR_WEAK_DEFAULT __attribute__((weak, alias("Default_Handler")))
extern "C" {
void NMI_Handler(void) ZR_WEAK_DEFAULT;
void HardFault_Handler(void) ZR_WEAK_DEFAULT;
void MemManage_Handler(void) ZR_WEAK_DEFAULT;
void BusFault_Handler(void) ZR_WEAK_DEFAULT;
void UsageFault_Handler(void) ZR_WEAK_DEFAULT;
void SVC_Handler(void) ZR_WEAK_DEFAULT;
void DebugMon_Handler(void) ZR_WEAK_DEFAULT;
void PendSV_Handler(void) ZR_WEAK_DEFAULT;
void SysTick_Handler(void) ZR_WEAK_DEFAULT;
}
#undef ZR_WEAK_DEFAULT

// The core loads word 0 into the stack pointer and jumps to word 1. Reserved
// words and all device interrupts are 0: the firmware enables no interrupt.
extern "C" __attribute__((section(".isr_vector"), used)) constinit const Vector g_pfnVectors[VECTOR_COUNT] = {
    {.stack_top = &_estack},
    {.handler = Reset_Handler},
    {.handler = NMI_Handler},
    {.handler = HardFault_Handler},
    {.handler = MemManage_Handler},
    {.handler = BusFault_Handler},
    {.handler = UsageFault_Handler},
    {.reserved = 0},
    {.reserved = 0},
    {.reserved = 0},
    {.reserved = 0},
    {.handler = SVC_Handler},
    {.handler = DebugMon_Handler},
    {.reserved = 0},
    {.handler = PendSV_Handler},
    {.handler = SysTick_Handler},
    // 16 .. 97: value-initialised to 0.
};

// The stack pointer is already loaded from word 0. RAM is filled word by word
// through volatile pointers so that nothing here becomes a library call
// before the data it might use exists.
extern "C" void Reset_Handler(void) {
  const u32* source = &_sidata;
  for (volatile u32* word = &_sdata; word < &_edata; ++word, ++source) {
    *word = *source;
  }
  for (volatile u32* word = &_sbss; word < &_ebss; ++word) {
    *word = 0;
  }

  SystemInit();

  for (const Initialiser* init = __preinit_array_start; init < __preinit_array_end; ++init) {
    (*init)();
  }
  for (const Initialiser* init = __init_array_start; init < __init_array_end; ++init) {
    (*init)();
  }

  (void)firmware_entry();
  for (;;) {
    __asm__ volatile("");
  }
}
