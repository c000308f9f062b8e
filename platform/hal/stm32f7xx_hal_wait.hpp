// The HAL's bounded waits on hardware flags, measured on the millisecond tick.
#pragma once

#include "platform/hal/stm32f7xx_hal.hpp"

// Polls `done` until it holds; false once more than `timeout_ms` ticks have
// passed without it (the elapsed time is taken in unsigned 32-bit arithmetic,
// so a wait across the counter's wrap lasts as long as any other).
template <class Done>
bool hal_wait(Done done, u32 timeout_ms) {
  if (done()) return true;  // already there: no need to read the tick
  const u32 start = HAL_GetTick();
  while (!done()) {
    if (HAL_GetTick() - start > timeout_ms) return false;
  }
  return true;
}
