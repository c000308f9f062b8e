// A main for the project's own start-up code (the weak handlers of
// startup_stm32.cpp, all one spinning function): it returns (CASE 1) or reads
// where nothing answers (CASE 2).
#include <stdint.h>

int main() {
#if CASE == 2
  return static_cast<int>(*reinterpret_cast<volatile uint32_t*>(0x6000'0000));
#else
  return 0;
#endif
}
