// Rectangle fill and picture copy by the 2D-DMA engine.
#pragma once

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

extern "C" {

void ZR_Graphic2D_DrawFullRectDMA(u16 x, u16 y, u16 width, u16 height, u16 color);
void ZR_Graphic2D_CopyImgDMA(const ZR_Image* image, ZR_CopyRegion region);

}  // extern "C"
