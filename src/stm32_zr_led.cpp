// LEDs on GPIO output pins.
#include "src/stm32_zr_led.hpp"

#include "src/stm32_zr_system.hpp"

const LedEntry LED[LED_COUNT] = {
    {LED_USER, stm32::gpio::I, 0x0002, 0},
};

void ZR_Led_Init(void) {
  const LedEntry& led = LED[LED_USER];
  ZR_System_ClockEnable(led.port);

  GPIO_InitTypeDef init{};  // the alternate function stays 0: output mode does not use it
  init.Pin = led.pin;
  init.Mode = GPIO_MODE_OUTPUT_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(led.port, &init);

  bus::write(stm32::gpio::bsrr(led.port), led_init_bsrr(led));
}

void ZR_Led_Toggle(LedIndex index) {
  const LedEntry& led = LED[index];
  const stm32::Reg odr = stm32::gpio::odr(led.port);
  bus::write(odr, bus::read(odr) ^ led.pin);
}
