// Core instructions that are not memory accesses (barriers and the endless
// loop in which a fault handler parks the core), and the core's exception
// numbers and EXC_RETURN values.
#pragma once

#include <cstdint>

namespace core {

// Exception numbers of the Cortex-M7: the system exceptions, then device
// interrupt n as number 16 + n (IPSR and VECTACTIVE hold these numbers).
namespace exception {
inline constexpr unsigned reset = 1, nmi = 2, hard_fault = 3, mem_manage = 4, bus_fault = 5, usage_fault = 6,
                          svcall = 11, debug_monitor = 12, pendsv = 14, systick = 15, first_irq = 16;
constexpr unsigned irq(unsigned n) { return first_irq + n; }
}  // namespace exception

// EXC_RETURN: what LR holds in a handler; a branch to it returns. Bit 2 names
// the stack the frame is on (1: process), bit 3 the mode to return to
// (1: thread), bit 4 the frame's size (0: with the FP registers).
namespace exc_return {
inline constexpr std::uint32_t handler = 0xFFFF'FFF1, thread_msp = 0xFFFF'FFF9, thread_psp = 0xFFFF'FFFD;
inline constexpr std::uint32_t process_stack = 1u << 2, thread_mode = 1u << 3, basic_frame = 1u << 4;
}  // namespace exc_return

#if defined(ZR_TARGET)

inline void dsb() { __asm__ volatile("dsb 0xF" ::: "memory"); }
inline void isb() { __asm__ volatile("isb 0xF" ::: "memory"); }

// Spins until reset. The empty asm keeps the loop a side effect for the compiler.
[[noreturn]] inline void spin_forever() {
  for (;;) {
    __asm__ volatile("");
  }
}

#else  // host: the board model records barriers and ends the run on a spin

void dsb();
void isb();
[[noreturn]] void spin_forever();

#endif

}  // namespace core
