// Text in monospaced bitmap fonts. Every pixel of a character's cell is
// written, glyph bits in the foreground colour and the rest in the background
// colour, one pixel at a time through the pixel cursor. In portrait mode a
// glyph is turned a quarter turn clockwise and its cell starts one column to
// the right of x.
#include "src/stm32_zr_font.hpp"

#include "src/stm32_zr_lcd_480x272.hpp"

namespace {

// The bit of column 0: bit 7 for fonts up to 8 wide, bit 15 for wider ones.
constexpr u16 start_mask(u16 width) { return width < 9 ? 0x0080 : 0x8000; }

// One character's cell, laid out for the display mode the caller read. Every
// pixel goes through the cursor; in the image, link-time optimisation inlines
// the cursor's operations here (flatten), so the pixel loop makes no call.
[[gnu::flatten]] void draw_cell(bool landscape, u16 x, u16 y, u8 code, const ZR_Font& font, u16 fg, u16 bg) {
  const u32 width = font.width;
  const u32 height = font.height;
  const u16* glyph = font.table + u32{static_cast<u8>(code - 32)} * height;
  const u16 first_mask = start_mask(font.width);

  for (u32 i = 0; i < height; ++i) {
    if (landscape) {
      ZR_LCD_SetCursor2Draw(x, static_cast<u16>(y + i));
    } else {
      ZR_LCD_SetCursor2Draw(static_cast<u16>(x + height - i), y);
    }
    const u16 row = glyph[i];
    u16 mask = first_mask;
    for (u32 j = 0; j < width; ++j) {
      ZR_LCD_DrawPixel((row & mask) != 0 ? fg : bg);
      mask = static_cast<u16>(mask >> 1);
    }
  }
}

}  // namespace

void ZR_Font_DrawChar(u16 x, u16 y, u8 code, const ZR_Font& font, u16 fg, u16 bg) {
  draw_cell(LCD_DISPLAY_MODE == LANDSCAPE, x, y, code, font, fg, bg);
}

void ZR_Font_DrawString(u16 x, u16 y, const char* text, const ZR_Font& font, u16 fg, u16 bg) {
  const bool landscape = LCD_DISPLAY_MODE == LANDSCAPE;
  for (const char* p = text; *p != 0; ++p) {
    draw_cell(landscape, x, y, static_cast<u8>(*p), font, fg, bg);
    // In portrait mode the glyph's width runs down the screen.
    if (landscape) {
      x = static_cast<u16>(x + font.width);
    } else {
      y = static_cast<u16>(y + font.width);
    }
  }
}
