#include "src/stm32_zr_font.hpp"

void ZR_Font_DrawChar(u16, u16, u8, const ZR_Font&, u16, u16) {}
void ZR_Font_DrawString(u16, u16, const char*, const ZR_Font&, u16, u16) {}
