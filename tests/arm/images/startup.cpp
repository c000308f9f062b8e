// Start-up of the register-level test images: the vector table (the system
// exceptions; a device interrupt table comes with the images that use one),
// and the reset handler: the vector table's address in VTOR, data copied,
// bss zeroed, then main. Every fault
// handler spins in a function of its own, so that a run names the one it
// stopped in.
#include <stdint.h>

extern "C" {
extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
int main();
void Reset_Handler();
void SysTick_Handler();
}

#define SPIN(name) \
  extern "C" __attribute__((noinline, used)) void name() { for (;;) __asm__ volatile(""); }
SPIN(NMI_Handler)
SPIN(HardFault_Handler)
SPIN(MemManage_Handler)
SPIN(BusFault_Handler)
SPIN(UsageFault_Handler)
SPIN(Unused_Handler)

extern "C" __attribute__((section(".vectors"), used)) void (*const vectors[16])() = {
    reinterpret_cast<void (*)()>(&_estack), Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler,
    BusFault_Handler, UsageFault_Handler, nullptr, nullptr, nullptr, nullptr, Unused_Handler, Unused_Handler, nullptr,
    Unused_Handler, SysTick_Handler,
};

extern "C" void Reset_Handler() {
  // The table where the linker put it, as a device system file sets it.
  *reinterpret_cast<volatile uint32_t*>(0xE000'ED08) = reinterpret_cast<uint32_t>(vectors);
  for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;) *d++ = *s++;
  for (uint32_t* d = &_sbss; d < &_ebss;) *d++ = 0;
  main();
  for (;;) __asm__ volatile("");
}
