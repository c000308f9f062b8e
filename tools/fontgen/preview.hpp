// Pictures of a font for looking at it: every glyph on a sheet, and sample
// texts drawn cell by cell as the firmware draws them.
#pragma once

#include <string>
#include <vector>

#include "tools/fontgen/font_art.hpp"
#include "tools/picture.hpp"

namespace fontgen {

struct Sample {
  std::string text;
  u16 fg, bg;
};

// The demo's two texts in the demo's colours.
std::vector<Sample> demo_samples();

// Cells side by side from (x, y), glyph pixels in `fg` and the rest in `bg`;
// codes outside the font draw nothing but take their cell.
void draw_text(picture::Image& img, unsigned x, unsigned y, const std::string& text, const Font& font, u16 fg, u16 bg);

// The glyph sheet (16 cells a line, with gutters so that every cell's extent
// shows) above the samples, at 1:1, and below it the same enlarged `scale` times.
picture::Image preview(const Font& font, const std::vector<Sample>& samples, unsigned scale);

// The size preview() would allocate, computed without allocating it.
struct Size {
  u64 width, height;
};
Size preview_size(const Font& font, const std::vector<Sample>& samples, unsigned scale);

}  // namespace fontgen
