// Drawing half of the LCD module: the drawing layer and the pixel cursor.
// The cursor's address is recomputed from its coordinates on every step, so
// that a wrap can never carry it out of the frame buffer.
#include "src/stm32_zr_lcd_480x272.hpp"

#include "platform/bus.hpp"
#include "src/stm32_zr_sdram.hpp"

u32 LCD_CurrentLayer;
u32 LCD_CurrentFrameBuffer;
u8 LCD_DISPLAY_MODE;

namespace {

// The pixel cursor in one record, which with the globals above lies in this
// module's one data section, so one base register reaches all of them.
struct Cursor {
  u32 aktCursorPos;  // bus address of the next pixel
  u16 aktCursorX;
  u16 aktCursorY;
};
Cursor cursor;

constexpr u32 pixel_address(u32 frame_buffer, u32 x, u32 y) { return frame_buffer + 2 * (x + LCD_WIDTH * y); }

// The advances at the end of a row (landscape) or a column (portrait), off
// the common path of ZR_LCD_DrawPixel: the first coordinate has reached its
// limit, or has wrapped to 0 at 65 536.
void advance_past_column() {
  const u32 fb = LCD_CurrentFrameBuffer;
  const u16 x = static_cast<u16>(cursor.aktCursorX + 1);
  if (x < LCD_WIDTH) {
    cursor.aktCursorX = x;
    cursor.aktCursorPos = pixel_address(fb, x, cursor.aktCursorY);
    return;
  }
  cursor.aktCursorX = 0;
  const u16 y = static_cast<u16>(cursor.aktCursorY + 1);
  if (y < LCD_HEIGHT) {
    cursor.aktCursorY = y;
    cursor.aktCursorPos = pixel_address(fb, 0, y);
  } else {
    cursor.aktCursorY = 0;
    cursor.aktCursorPos = fb;
  }
}

void advance_past_row() {
  const u32 fb = LCD_CurrentFrameBuffer;
  const u16 y = static_cast<u16>(cursor.aktCursorY + 1);
  if (y < LCD_HEIGHT) {
    cursor.aktCursorY = y;
    cursor.aktCursorPos = pixel_address(fb, cursor.aktCursorX, y);
    return;
  }
  cursor.aktCursorY = 0;
  const u16 x = static_cast<u16>(cursor.aktCursorX + 1);
  if (x < LCD_WIDTH) {
    cursor.aktCursorX = x;
    cursor.aktCursorPos = pixel_address(fb, x, 0);
  } else {
    cursor.aktCursorX = 0;
    cursor.aktCursorPos = fb;
  }
}

}  // namespace

u8 ZR_LCD_Init(void) {
  LCD_DISPLAY_MODE = LANDSCAPE;
  (void)ZR_SDRAM_Init();
  // The controller, pixel clock and panel enable lines come here.
  cursor.aktCursorX = 0;
  cursor.aktCursorY = 0;
  cursor.aktCursorPos = 0;
  LCD_CurrentLayer = 0;
  LCD_CurrentFrameBuffer = LCD_FRAME_BUFFER_1;
  return 1;
}

void ZR_LCD_LayerInit_Fullscreen(void) {
  // Layer set-up of the controller comes here.
}

void ZR_LCD_SetLayer_2(void) {
  LCD_CurrentFrameBuffer = LCD_FRAME_BUFFER_2;
  LCD_CurrentLayer = 1;
}

void ZR_LCD_FillLayer(u16 color) {
  // Eight pixels a turn (130 560 is a multiple of 8), in ascending order; `a`
  // is the last pixel stored, so the turn's last store moves it on.
  static_assert(LCD_FRAME_BUFFER_BYTES % 16 == 0);
  u32 a = LCD_CurrentFrameBuffer - 2;
  const u32 last = a + LCD_FRAME_BUFFER_BYTES;
  do {
    bus::write16(a + 2, color);
    bus::write16(a + 4, color);
    bus::write16(a + 6, color);
    bus::write16(a + 8, color);
    bus::write16(a + 10, color);
    bus::write16(a + 12, color);
    bus::write16(a + 14, color);
    a += 16;
    bus::write16(a, color);
  } while (a != last);
}

void ZR_LCD_SetCursor2Draw(u16 x, u16 y) {
  cursor.aktCursorX = x;
  cursor.aktCursorY = y;
  cursor.aktCursorPos = pixel_address(LCD_CurrentFrameBuffer, x, y);
}

void ZR_LCD_DrawPixel(u16 color) {
  const u32 fb = LCD_CurrentFrameBuffer;
  bus::write16(cursor.aktCursorPos, color);
  // The sum in 32 bits: below the limit it equals the 16-bit sum; at or past
  // the limit the advance goes the long way.
  if (LCD_DISPLAY_MODE == LANDSCAPE) {
    const u32 x = cursor.aktCursorX + 1u;
    if (x >= LCD_WIDTH) [[unlikely]] {
      advance_past_column();
      return;
    }
    cursor.aktCursorX = static_cast<u16>(x);
    cursor.aktCursorPos = pixel_address(fb, x, cursor.aktCursorY);
  } else {
    const u32 y = cursor.aktCursorY + 1u;
    if (y >= LCD_HEIGHT) [[unlikely]] {
      advance_past_row();
      return;
    }
    cursor.aktCursorY = static_cast<u16>(y);
    cursor.aktCursorPos = pixel_address(fb, cursor.aktCursorX, y);
  }
}
