#include "platform/hal/stm32f7xx_hal_gpio.hpp"

using namespace stm32;

void HAL_GPIO_Init(GPIO_TypeDef port, const GPIO_InitTypeDef* init) {
  const u32 moder_code = init->Mode & 0x3;
  const bool open_drain = (init->Mode & GPIO_MODE_OPEN_DRAIN) != 0;
  for (unsigned pin = 0; pin < gpio::pin_count; ++pin) {
    if ((init->Pin & (u32{1} << pin)) == 0) continue;
    // Output stage, pull and alternate function are set before the mode, so the
    // pin never drives with a half-finished configuration.
    bus::put(gpio::ospeedr_pin(port, pin), init->Speed);
    if (open_drain) {
      bus::set(gpio::otyper_pin(port, pin));
    } else {
      bus::clear(gpio::otyper_pin(port, pin));
    }
    bus::put(gpio::pupdr_pin(port, pin), init->Pull);
    if (moder_code == gpio::moder_af) bus::put(gpio::afr_pin(port, pin), init->Alternate);
    bus::put(gpio::moder_pin(port, pin), moder_code);
  }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef port, u16 pin) {
  return (bus::read(gpio::idr(port)) & pin) != 0 ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef port, u16 pin, GPIO_PinState state) {
  bus::write(gpio::bsrr(port), state != GPIO_PIN_RESET ? u32{pin} : u32{pin} << gpio::bsrr_reset_shift);
}
