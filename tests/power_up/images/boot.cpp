// Boots as the chip does: the core takes SP and the reset vector from the boot
// address, and VTOR, which this image never writes, points there, so the
// SysTick comes from this image's own table. Runs a function from ITCM RAM
// and reads a table through the ITCM interface's view of flash. Variants:
// WRITE_ALIAS also stores through that view, which the flash does not take;
// SKIP_DATA_COPY and SKIP_BSS_CLEAR leave out a step of the start-up.
#include <stdint.h>

#define REG(address) (*reinterpret_cast<volatile uint32_t*>(address))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)

extern "C" {
extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss, _siitcm, _sitcm, _eitcm;
void Reset_Handler();
void SysTick_Handler();
__attribute__((noinline, used)) void Fault_Handler() {
  for (;;) __asm__ volatile("");
}
}

volatile uint32_t ticks;       // .bss
volatile uint32_t factor = 3;  // .data
volatile uint32_t data_result;
volatile uint32_t itcm_result;
volatile uint32_t alias_result;
const uint32_t table[4] = {0x1111'1111, 0x2222'2222, 0x3333'3333, 0x4444'4444};

__attribute__((section(".itcm"), noinline)) uint32_t in_itcm(uint32_t x) { return 3 * x + 1; }

extern "C" __attribute__((section(".isr_vector"), used)) void (*const g_vectors[16])() = {
    reinterpret_cast<void (*)()>(&_estack),
    Reset_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Fault_Handler,
    Fault_Handler,
    nullptr,
    Fault_Handler,
    SysTick_Handler,
};

extern "C" void SysTick_Handler() { ticks = ticks + 1; }

extern "C" void Reset_Handler() {
  for (uint32_t *s = &_siitcm, *d = &_sitcm; d < &_eitcm;) *d++ = *s++;
#if !SKIP_DATA_COPY
  for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;) *d++ = *s++;
#endif
#if !SKIP_BSS_CLEAR
  for (uint32_t* d = &_sbss; d < &_ebss;) *d++ = 0;
#endif
  data_result = factor;
  uint32_t (*volatile itcm_code)(uint32_t) = in_itcm;  // called through a register: ITCM RAM is far from flash
  itcm_result = itcm_code(14);
  // The same table through the ITCM interface: 0x00200000 reads what 0x08000000 holds.
  auto* alias = reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(table) - 0x0800'0000 + 0x0020'0000);
  alias_result = alias[2];
#if WRITE_ALIAS
  alias[0] = 0;
#endif
  SYST_RVR = 16'000 - 1;  // 1 ms at the 16 MHz the chip starts on
  SYST_CVR = 0;
  SYST_CSR = 7;
  for (;;) __asm__ volatile("");
}
