// Text in monospaced bitmap fonts, drawn pixel by pixel through the cursor.
#pragma once

#include "platform/types.hpp"

// A bitmap font: `height` 16-bit rows per glyph for the codes 32 upwards; the
// leftmost column is bit 15 (widths 9 to 16) or bit 7 (widths 1 to 8).
struct ZR_Font {
  const u16* table;
  u16 width;
  u16 height;
};

extern "C" {

void ZR_Font_DrawChar(u16 x, u16 y, u8 code, const ZR_Font& font, u16 fg, u16 bg);
void ZR_Font_DrawString(u16 x, u16 y, const char* text, const ZR_Font& font, u16 fg, u16 bg);

}  // extern "C"
