// Rectangle fill and picture copy by the 2D-DMA engine: one transfer each,
// waited for at most ZR_DMA2D_TIMEOUT_MS.
#include "src/stm32_zr_graphic2d.hpp"

#include "platform/bus.hpp"
#include "src/stm32_zr_lcd_480x272.hpp"

DMA2D_HandleTypeDef hDma2dHandler;

namespace {

// A transfer whose wait timed out may still be running; the engine refuses a
// new set-up until it is stopped.
bool transfer_overran;

constexpr u32 pixel_address(u32 frame_buffer, u32 x, u32 y) { return frame_buffer + 2 * (x + LCD_WIDTH * y); }

// Stops an overrun transfer before the engine is programmed again; false while
// it cannot be stopped, and then nothing may be programmed. A transfer that
// ended after its wait has nothing to abort, but its flags would end the next
// wait at once.
bool engine_idle() {
  if (!transfer_overran) return true;
  if (!bus::test(stm32::dma2d::start)) {
    bus::write(stm32::dma2d::ifcr, stm32::dma2d::isr_flags);
  } else if (HAL_DMA2D_Abort(&hDma2dHandler) != HAL_OK) {
    return false;
  }
  transfer_overran = false;
  return true;
}

void run(u32 source, u32 destination, u32 width, u32 height) {
  if (HAL_DMA2D_Start(&hDma2dHandler, source, destination, width, height) != HAL_OK) return;
  transfer_overran = HAL_DMA2D_PollForTransfer(&hDma2dHandler, ZR_DMA2D_TIMEOUT_MS) == HAL_TIMEOUT;
}

// `a + b > limit`, true also where the sum does not fit in 32 bits.
constexpr bool exceeds(u32 a, u32 b, u32 limit) { return u64{a} + b > limit; }

}  // namespace

// Both operations stay whole in the image (no inlining or cloning into their
// caller), so that a debugger and the emulator's benchmark find each by name.
__attribute__((noipa)) void ZR_Graphic2D_DrawFullRectDMA(u16 x, u16 y, u16 width, u16 height, u16 color) {
  if (width == 0 || height == 0) return;
  const u16 X = x <= LCD_WIDTH - 1 ? x : LCD_WIDTH - 1;
  const u16 Y = y <= LCD_HEIGHT - 1 ? y : LCD_HEIGHT - 1;
  // In portrait the extents swap; the corner stays a physical position.
  u16 W = LCD_DISPLAY_MODE == PORTRAIT ? height : width;
  u16 H = LCD_DISPLAY_MODE == PORTRAIT ? width : height;
  if (X + W > LCD_WIDTH) W = static_cast<u16>(LCD_WIDTH - X);
  if (Y + H > LCD_HEIGHT) H = static_cast<u16>(LCD_HEIGHT - Y);
  if (!engine_idle()) return;

  hDma2dHandler.Instance = DMA2D;
  hDma2dHandler.Init.Mode = DMA2D_R2M;
  hDma2dHandler.Init.ColorMode = DMA2D_OUTPUT_RGB565;
  hDma2dHandler.Init.OutputOffset = LCD_WIDTH - W;
  if (HAL_DMA2D_Init(&hDma2dHandler) != HAL_OK) return;
  if (HAL_DMA2D_ConfigLayer(&hDma2dHandler, LCD_CurrentLayer) != HAL_OK) return;
  run(ZR_Graphic2D_Argb8888(color), pixel_address(LCD_CurrentFrameBuffer, X, Y), W, H);
}

__attribute__((noipa)) void ZR_Graphic2D_CopyImgDMA(const ZR_Image* image, ZR_CopyRegion region) {
  const u32 picture_width = image->width, picture_height = image->height;
  if (region.width == 0) return;
  if (region.height == 0) return;
  if (exceeds(region.source_x, region.width, picture_width)) return;
  if (exceeds(region.source_y, region.height, picture_height)) return;
  if (exceeds(region.dest_x, region.width, LCD_WIDTH)) return;
  if (exceeds(region.dest_y, region.height, LCD_HEIGHT)) return;
  if (!engine_idle()) return;

  DMA2D_LayerCfgTypeDef& fg = hDma2dHandler.LayerCfg[DMA2D_FOREGROUND_LAYER];
  fg.InputOffset = picture_width - region.width;
  fg.InputColorMode = DMA2D_INPUT_RGB565;
  fg.AlphaMode = DMA2D_NO_MODIF_ALPHA;
  fg.InputAlpha = 0xFF;
  hDma2dHandler.Init.Mode = DMA2D_M2M;
  hDma2dHandler.Init.ColorMode = DMA2D_OUTPUT_RGB565;
  hDma2dHandler.Init.OutputOffset = LCD_WIDTH - region.width;
  hDma2dHandler.Instance = DMA2D;
  if (HAL_DMA2D_Init(&hDma2dHandler) != HAL_OK) return;
  if (HAL_DMA2D_ConfigLayer(&hDma2dHandler, DMA2D_FOREGROUND_LAYER) != HAL_OK) return;
  // The region fits the picture, so the offset stays inside its table.
  const u32 source = bus::address_of(image->table) + 2 * (region.source_y * picture_width + region.source_x);
  run(source, pixel_address(LCD_CurrentFrameBuffer, region.dest_x, region.dest_y), region.width, region.height);
}
