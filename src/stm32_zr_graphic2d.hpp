// Rectangle fill and picture copy by the 2D-DMA engine.
#pragma once

#include "platform/hal/stm32f7xx_hal_dma2d.hpp"
#include "platform/types.hpp"

// A picture: RGB565 pixels, row-major, `width` a row.
struct ZR_Image {
  const u16* table;
  u16 width;
  u16 height;
};

// The part of a picture to copy, and where its top-left pixel goes on screen.
struct ZR_CopyRegion {
  u32 source_x;
  u32 source_y;
  u32 width;
  u32 height;
  u32 dest_x;
  u32 dest_y;
};

// Longest wait for one transfer, in milliseconds of the tick.
inline constexpr u32 ZR_DMA2D_TIMEOUT_MS = 10;

extern "C" {

// The engine's handle, owned by this module; all zero until the first transfer.
extern DMA2D_HandleTypeDef hDma2dHandler;

void ZR_Graphic2D_DrawFullRectDMA(u16 x, u16 y, u16 width, u16 height, u16 color);
void ZR_Graphic2D_CopyImgDMA(const ZR_Image* image, ZR_CopyRegion region);

}  // extern "C"

// RGB565 to the engine's ARGB8888 colour: opaque, each channel in the top bits of its byte.
constexpr u32 ZR_Graphic2D_Argb8888(u16 color) {
  return 0xFF00'0000u | (u32{color} & 0xF800) << 8 | (u32{color} & 0x07E0) << 5 | ((u32{color} << 3) & 0xFF);
}
