// The built-in 480 x 270 RGB565 picture (src/assets/breakingbad.png, drawn by
// tools/picturegen and converted by tools/png2rgb565). A build with
// -DZR_PICTURE=<png> links a picture of the user's instead, of its own size:
// read the size from the record.
#pragma once

#include "src/stm32_zr_graphic2d.hpp"

inline constexpr u16 BREAKINGBAD_WIDTH = 480;
inline constexpr u16 BREAKINGBAD_HEIGHT = 270;

extern "C" {
extern const u16 breakingbad_Table[];  // row-major, top row first, in flash
extern ZR_Image breakingbad;
}
