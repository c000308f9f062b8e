// What the demo's screen should show, built from its layout: the start screen
// (green, the title's cells red on black, the prompt's cells black on green,
// the blue rectangle) and the picture copied over its top-left corner.
#pragma once

#include "src/assets/breakingbad.hpp"
#include "src/assets/zr_font_arial_10x15.hpp"
#include "tools/picture.hpp"

namespace demo {

inline constexpr u16 GREEN = 0x07E0, RED = 0xF800, BLACK = 0x0000, BLUE = 0x001F;
inline constexpr char TITLE[] = "F746 Plaxeru (12.07.2015 / ZR)";
inline constexpr char PROMPT[] = "please press Button...";

// Cells of 10 x 15 side by side from (x, y), glyph bits in `fg`, the rest in `bg`.
inline void text(picture::Image& img, unsigned x, unsigned y, const char* s, u16 fg, u16 bg) {
  for (; *s != 0; ++s, x += 10) {
    const u16* glyph = &Arial_10x15_Table[(*s - 32) * 15];
    for (unsigned row = 0; row < 15; ++row) {
      for (unsigned col = 0; col < 10; ++col) img.at(x + col, y + row) = (glyph[row] >> (15 - col)) & 1 ? fg : bg;
    }
  }
}

inline picture::Image expected_start_screen() {
  picture::Image img(480, 272, GREEN);
  text(img, 10, 20, TITLE, RED, BLACK);
  text(img, 80, 120, PROMPT, BLACK, GREEN);
  img.fill_rect(10, 40, 100, 50, BLUE);
  return img;
}

// The start screen with the built-in picture from (0, 0), at the picture's size.
inline picture::Image expected_picture_screen() {
  picture::Image img = expected_start_screen();
  for (unsigned y = 0; y < breakingbad.height; ++y) {
    for (unsigned x = 0; x < breakingbad.width; ++x) img.at(x, y) = breakingbad.table[y * breakingbad.width + x];
  }
  return img;
}

}  // namespace demo
