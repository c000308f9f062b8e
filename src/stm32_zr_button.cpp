// Push-buttons on GPIO input pins, sampled at most every 50 ms.
#include "src/stm32_zr_button.hpp"

#include "platform/hal/stm32f7xx_hal.hpp"
#include "src/stm32_zr_system.hpp"

ButtonEntry BUTTON[BUTTON_COUNT] = {
    {BUTTON_USER, stm32::gpio::I, 0x0800, GPIO_NOPULL, 0, 0},
};

namespace {

struct Sample {
  bool taken;
  u8 old_level;
  u8 new_level;
};

u8 read_level(const ButtonEntry& b) { return HAL_GPIO_ReadPin(b.port, b.pin) == GPIO_PIN_SET ? 1 : 0; }

// The one sampling rule of the debounced queries: a new sample only when more
// than BUTTON_SAMPLE_MS have passed since the row's previous one (unsigned, so
// the wrap of the tick needs no extra handling).
Sample sample(ButtonEntry& b) {
  const u32 now = HAL_GetTick();
  if (now - b.last_tick <= BUTTON_SAMPLE_MS) return {false, b.last_level, b.last_level};
  b.last_tick = now;
  const u8 level = read_level(b);
  const u8 old = b.last_level;
  b.last_level = level;
  return {true, old, level};
}

}  // namespace

void ZR_Button_Init(void) {
  const ButtonEntry& b = BUTTON[BUTTON_USER];
  ZR_System_ClockEnable(b.port);

  GPIO_InitTypeDef init{};  // the alternate function stays 0: input mode does not use it
  init.Pin = b.pin;
  init.Mode = GPIO_MODE_INPUT;
  init.Pull = b.pull;
  init.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(b.port, &init);
}

u8 ZR_Button_Read(ButtonIndex button) { return read_level(BUTTON[button]); }

u8 ZR_Button_OnPressed(ButtonIndex button) {
  const Sample s = sample(BUTTON[button]);
  return s.taken ? s.new_level : (BUTTON[button].last_level != 0 ? 1 : 0);
}

u8 ZR_Button_OnClick(ButtonIndex button) {
  const Sample s = sample(BUTTON[button]);
  return s.taken && s.old_level == 0 && s.new_level == 1 ? 1 : 0;
}

u8 ZR_Button_OnRelease(ButtonIndex button) {
  const Sample s = sample(BUTTON[button]);
  return s.taken && s.old_level == 1 && s.new_level == 0 ? 1 : 0;
}
