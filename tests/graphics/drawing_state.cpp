// The LCD module's drawing state, which the graphics module reads; the tests set it.
#include "src/stm32_zr_lcd_480x272.hpp"

u32 LCD_CurrentLayer;
u32 LCD_CurrentFrameBuffer;
u8 LCD_DISPLAY_MODE;
