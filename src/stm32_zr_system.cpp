// System bring-up and port clock enabling.
#include "src/stm32_zr_system.hpp"

#include "platform/hal/stm32f7xx_hal.hpp"

// Stand-in until the full bring-up lands: the tick starts, the core stays on 16 MHz.
void ZR_System_Init(void) { (void)HAL_Init(); }

void ZR_System_ClockEnable(GPIO_TypeDef port) {
  using namespace stm32;
  for (unsigned n = 0; n < gpio::port_count; ++n) {
    if (port == gpio::port(n)) {
      bus::set(rcc::gpioen(n));
      (void)bus::read(rcc::ahb1enr);  // the port is accessed only once the enable has landed
      return;
    }
  }
}
