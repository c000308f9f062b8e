#include "src/stm32_zr_button.hpp"

ButtonEntry BUTTON[BUTTON_COUNT] = {
    {BUTTON_USER, stm32::gpio::I, 0x0800, GPIO_NOPULL, 0, 0},
};

void ZR_Button_Init(void) {}
u8 ZR_Button_Read(ButtonIndex) { return 0; }
u8 ZR_Button_OnPressed(ButtonIndex) { return 0; }
u8 ZR_Button_OnClick(ButtonIndex) { return 0; }
u8 ZR_Button_OnRelease(ButtonIndex) { return 0; }
