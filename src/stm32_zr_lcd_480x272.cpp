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

u16 aktCursorX;
u16 aktCursorY;
u32 aktCursorPos;  // bus address of the next pixel

constexpr u32 pixel_address(u32 frame_buffer, u32 x, u32 y) { return frame_buffer + 2 * (x + LCD_WIDTH * y); }

}  // namespace

u8 ZR_LCD_Init(void) {
  LCD_DISPLAY_MODE = LANDSCAPE;
  (void)ZR_SDRAM_Init();
  // The controller, pixel clock and panel enable lines come here.
  aktCursorX = 0;
  aktCursorY = 0;
  aktCursorPos = 0;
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
  const u32 end = LCD_CurrentFrameBuffer + LCD_FRAME_BUFFER_BYTES;
  for (u32 a = LCD_CurrentFrameBuffer; a != end; a += 2) {
    bus::write16(a, color);
  }
}

void ZR_LCD_SetCursor2Draw(u16 x, u16 y) {
  aktCursorX = x;
  aktCursorY = y;
  aktCursorPos = pixel_address(LCD_CurrentFrameBuffer, x, y);
}

void ZR_LCD_DrawPixel(u16 color) {
  bus::write16(aktCursorPos, color);
  const u32 fb = LCD_CurrentFrameBuffer;
  if (LCD_DISPLAY_MODE == LANDSCAPE) {
    const u16 x = aktCursorX = static_cast<u16>(aktCursorX + 1);
    if (x < LCD_WIDTH) {
      aktCursorPos = pixel_address(fb, x, aktCursorY);
      return;
    }
    aktCursorX = 0;
    const u16 y = static_cast<u16>(aktCursorY + 1);
    if (y < LCD_HEIGHT) {
      aktCursorY = y;
      aktCursorPos = pixel_address(fb, 0, y);
    } else {
      aktCursorY = 0;
      aktCursorPos = fb;
    }
  } else {
    const u16 y = aktCursorY = static_cast<u16>(aktCursorY + 1);
    if (y < LCD_HEIGHT) {
      aktCursorPos = pixel_address(fb, aktCursorX, y);
      return;
    }
    aktCursorY = 0;
    const u16 x = static_cast<u16>(aktCursorX + 1);
    if (x < LCD_WIDTH) {
      aktCursorX = x;
      aktCursorPos = pixel_address(fb, x, 0);
    } else {
      aktCursorX = 0;
      aktCursorPos = fb;
    }
  }
}
