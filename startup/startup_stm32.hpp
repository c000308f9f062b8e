// The start-up module: the vector table the core reads at reset and the
// reset handler that prepares RAM and enters main.
#pragma once

#include "platform/types.hpp"

// One word of the vector table: the initial stack pointer, a handler, or 0.
union Vector {
  const void* stack_top;
  void (*handler)(void);
  u32 reserved;
};

// 16 system entries and the 82 device entries of this firmware.
inline constexpr unsigned VECTOR_COUNT = 98;

extern "C" {

extern const Vector g_pfnVectors[VECTOR_COUNT];

[[noreturn]] void Reset_Handler(void);
void Default_Handler(void);  // spins forever; not declared noreturn, since the handler names alias it

}  // extern "C"
