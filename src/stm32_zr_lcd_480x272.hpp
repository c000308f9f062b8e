// The 480 x 272 panel: frame buffers, drawing state and pixel cursor, and the
// bring-up of the LCD controller with its two full-screen layers.
#pragma once

#include "platform/hal/stm32f7xx_hal_ltdc.hpp"

inline constexpr u16 LCD_WIDTH = 480;
inline constexpr u16 LCD_HEIGHT = 272;

// Two RGB565 frame buffers in SDRAM, row-major, 960 bytes a row.
inline constexpr u32 LCD_FRAME_BUFFER_1 = 0xC000'0000;  // layer 1, LCD layer index 0
inline constexpr u32 LCD_FRAME_BUFFER_2 = 0xC003'FC00;  // layer 2, LCD layer index 1
inline constexpr u32 LCD_FRAME_BUFFER_BYTES = 2u * LCD_WIDTH * LCD_HEIGHT;
static_assert(LCD_FRAME_BUFFER_2 == LCD_FRAME_BUFFER_1 + LCD_FRAME_BUFFER_BYTES);

// The panel's display-enable (port I) and backlight-enable (port K) lines.
inline constexpr u16 LCD_DISPLAY_ENABLE_PIN = 0x1000;
inline constexpr u16 LCD_BACKLIGHT_PIN = 0x0008;

// Display modes: the direction in which the cursor, glyphs and shapes run.
enum : u8 {
  PORTRAIT = 0,
  LANDSCAPE = 1,
};

extern "C" {

extern u32 LCD_CurrentLayer;        // 0 = layer 1, 1 = layer 2
extern u32 LCD_CurrentFrameBuffer;  // start address of the drawing layer's buffer
extern u8 LCD_DISPLAY_MODE;         // PORTRAIT or LANDSCAPE

// The LCD controller's handle, owned by this module.
extern LTDC_HandleTypeDef hLtdcHandler;

// Brings up the SDRAM, the pixel clock, the controller and the panel lines and
// resets the drawing state; 1 when the SDRAM (and so the frame buffers) is up.
u8 ZR_LCD_Init(void);
// Both layers full-screen RGB565 on their frame buffers, live at once.
void ZR_LCD_LayerInit_Fullscreen(void);

// Board steps, weak: an application may link its own. Neither reads its arguments.
void P_LCD_480x272_ClockConfig(LTDC_HandleTypeDef* hltdc, void* params);
void P_LCD_480x272_MspInit(LTDC_HandleTypeDef* hltdc, void* params);

void ZR_LCD_SetLayer_2(void);
void ZR_LCD_FillLayer(u16 color);
void ZR_LCD_SetCursor2Draw(u16 x, u16 y);
void ZR_LCD_DrawPixel(u16 color);

}  // extern "C"
