// The LCD module. Drawing half: the drawing layer and the pixel cursor, whose
// address is recomputed from its coordinates on every step, so that a wrap can
// never carry it out of the frame buffer. Controller half (at the end): the
// LCD-TFT controller's bring-up, its pixel clock, pins and two layers.
#include "src/stm32_zr_lcd_480x272.hpp"

#include "platform/bus.hpp"
#include "platform/hal/stm32f7xx_hal_gpio.hpp"
#include "platform/hal/stm32f7xx_hal_rcc_ex.hpp"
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
  const u8 sdram_up = ZR_SDRAM_Init();

  // Panel timing, accumulated: sync 41/10, back porch 13/2, active 480/272, front porch 32/2.
  hLtdcHandler.Init.HorizontalSync = 40;
  hLtdcHandler.Init.VerticalSync = 9;
  hLtdcHandler.Init.AccumulatedHBP = 53;
  hLtdcHandler.Init.AccumulatedVBP = 11;
  hLtdcHandler.Init.AccumulatedActiveW = 533;
  hLtdcHandler.Init.AccumulatedActiveH = 283;
  hLtdcHandler.Init.TotalWidth = 565;
  hLtdcHandler.Init.TotalHeight = 285;

  P_LCD_480x272_ClockConfig(&hLtdcHandler, nullptr);

  hLtdcHandler.Instance = LTDC;
  hLtdcHandler.Init.Backcolor.Blue = 0;
  hLtdcHandler.Init.Backcolor.Green = 0;
  hLtdcHandler.Init.Backcolor.Red = 0;
  hLtdcHandler.Init.HSPolarity = LTDC_HSPOLARITY_AL;
  hLtdcHandler.Init.VSPolarity = LTDC_VSPOLARITY_AL;
  hLtdcHandler.Init.DEPolarity = LTDC_DEPOLARITY_AL;
  hLtdcHandler.Init.PCPolarity = LTDC_PCPOLARITY_IPC;

  // Clocks and pins only the first time: afterwards the handle is no longer in its reset state.
  if (HAL_LTDC_GetState(&hLtdcHandler) == HAL_LTDC_STATE_RESET) P_LCD_480x272_MspInit(&hLtdcHandler, nullptr);
  (void)HAL_LTDC_Init(&hLtdcHandler);

  HAL_GPIO_WritePin(stm32::gpio::I, LCD_DISPLAY_ENABLE_PIN, GPIO_PIN_SET);
  HAL_GPIO_WritePin(stm32::gpio::K, LCD_BACKLIGHT_PIN, GPIO_PIN_SET);

  cursor.aktCursorX = 0;
  cursor.aktCursorY = 0;
  cursor.aktCursorPos = 0;
  LCD_CurrentLayer = 0;
  LCD_CurrentFrameBuffer = LCD_FRAME_BUFFER_1;
  // Frame buffers exist only if the SDRAM came up.
  return sdram_up;
}

void ZR_LCD_LayerInit_Fullscreen(void) {
  // Opaque RGB565 over the whole active area; layer 2 hides layer 1. The two
  // differ only in their frame buffers (the HAL keeps its own copy of each).
  LTDC_LayerCfgTypeDef layer{};
  layer.WindowX0 = 0;
  layer.WindowX1 = LCD_WIDTH;
  layer.WindowY0 = 0;
  layer.WindowY1 = LCD_HEIGHT;
  layer.PixelFormat = LTDC_PIXEL_FORMAT_RGB565;
  layer.Alpha = 255;
  layer.Alpha0 = 0;
  layer.BlendingFactor1 = LTDC_BLENDING_FACTOR1_PAxCA;
  layer.BlendingFactor2 = LTDC_BLENDING_FACTOR2_PAxCA;
  layer.FBStartAddress = LCD_FRAME_BUFFER_1;
  layer.ImageWidth = LCD_WIDTH;
  layer.ImageHeight = LCD_HEIGHT;
  layer.Backcolor.Blue = 0;
  layer.Backcolor.Green = 0;
  layer.Backcolor.Red = 0;
  (void)HAL_LTDC_ConfigLayer(&hLtdcHandler, &layer, 0);
  layer.FBStartAddress = LCD_FRAME_BUFFER_2;
  (void)HAL_LTDC_ConfigLayer(&hLtdcHandler, &layer, 1);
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

// ---------------------------------------------------------------- controller half
// The LCD-TFT controller's handle, the 9.6 MHz pixel clock from PLLSAI, and the
// board's clocks and 30 pins.

LTDC_HandleTypeDef hLtdcHandler;

// PLLSAI: 1 MHz x 192 / 5 = 38.4 MHz, then / 4 for the LCD: 9.6 MHz, 59.3 frames a second.
__attribute__((weak)) void P_LCD_480x272_ClockConfig(LTDC_HandleTypeDef*, void*) {
  static RCC_PeriphCLKInitTypeDef periph_clk_init_struct;
  periph_clk_init_struct.PeriphClockSelection = RCC_PERIPHCLK_LTDC;
  periph_clk_init_struct.PLLSAI.PLLSAIN = 192;
  periph_clk_init_struct.PLLSAI.PLLSAIR = 5;
  periph_clk_init_struct.PLLSAIDivR = RCC_PLLSAIDIVR_4;
  (void)HAL_RCCEx_PeriphCLKConfig(&periph_clk_init_struct);
}

namespace {

struct LcdPins {
  GPIO_TypeDef port;
  u16 pins;
  u32 alternate;
};
// RGB data, clock, sync and data-enable lines.
constexpr LcdPins LCD_SIGNAL_PINS[] = {
    {stm32::gpio::E, 0x0010, 14}, {stm32::gpio::G, 0x1000, 9},  {stm32::gpio::I, 0xE700, 14},
    {stm32::gpio::J, 0xEFFF, 14}, {stm32::gpio::K, 0x00F7, 14},
};

}  // namespace

__attribute__((weak)) void P_LCD_480x272_MspInit(LTDC_HandleTypeDef*, void*) {
  using namespace stm32;
  bus::set(rcc::ltdcen);
  (void)bus::read(rcc::apb2enr);
  // The 2D-DMA engine, then the ports E, G, I, J, K; I and K once more for the two enable lines.
  bus::set(rcc::dma2den);
  (void)bus::read(rcc::ahb1enr);
  static constexpr u8 ports[] = {gpio::index(gpio::E), gpio::index(gpio::G), gpio::index(gpio::I), gpio::index(gpio::J),
                                 gpio::index(gpio::K), gpio::index(gpio::I), gpio::index(gpio::K)};
  for (const u8 port : ports) {
    bus::set(rcc::gpioen(port));
    (void)bus::read(rcc::ahb1enr);
  }

  // One record, reused: each call changes only the pins, mode and alternate function it needs.
  GPIO_InitTypeDef init{};
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_HIGH;
  init.Mode = GPIO_MODE_AF_PP;
  for (const LcdPins& p : LCD_SIGNAL_PINS) {
    init.Pin = p.pins;
    init.Alternate = p.alternate;
    HAL_GPIO_Init(p.port, &init);
  }
  init.Mode = GPIO_MODE_OUTPUT_PP;
  init.Pin = LCD_DISPLAY_ENABLE_PIN;
  HAL_GPIO_Init(gpio::I, &init);
  init.Pin = LCD_BACKLIGHT_PIN;
  HAL_GPIO_Init(gpio::K, &init);
}
