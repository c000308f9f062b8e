// Core instructions that are not memory accesses: barriers and the endless
// loop in which a fault handler parks the core.
#pragma once

namespace core {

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
