// Functions of known instruction counts for the core's counting: straight
// code, an IT block whose instructions run or are skipped, and a loop.
#include "bare.hpp"

extern "C" __attribute__((naked, used)) void straight() {
  __asm__ volatile("movs r0, #1\n adds r0, #2\n adds r0, #3\n bx lr");  // 4
}

// 6 whichever way the condition goes: skipped instructions are retired too.
extern "C" __attribute__((naked, used)) void it_block(uint32_t) {
  __asm__ volatile("cmp r0, #0\n itte eq\n addeq r0, #1\n addeq r0, #1\n addne r0, #5\n bx lr");
}

// 2 per turn, and the return.
extern "C" __attribute__((naked, used)) void loop(uint32_t) { __asm__ volatile("1: subs r0, #1\n bne 1b\n bx lr"); }

int main() { return 0; }
extern "C" void SysTick_Handler() {}
