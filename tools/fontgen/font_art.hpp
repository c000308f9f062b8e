// Bitmap fonts drawn as ASCII art: the parser for the art file and the
// generator of the C++ glyph table that the firmware links.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace fontgen {

// The shape of a font: cell size and the codes it covers, in order.
struct Layout {
  unsigned width = 10;  // 1 to 16
  unsigned height = 15;
  unsigned first_code = 32;
  unsigned count = 95;
};

// A parsed font: `height` rows per glyph, in the firmware's bit order
// (column 0 in bit 15 for widths 9 to 16, in bit 7 for widths 1 to 8).
struct Font {
  Layout layout;
  std::vector<u16> rows;

  const u16* glyph(unsigned code) const { return &rows[std::size_t{code - layout.first_code} * layout.height]; }
  bool pixel(unsigned code, unsigned column, unsigned row) const;
};

// The bit of a row that holds `column`.
u16 column_bit(unsigned width, unsigned column);

struct ParseResult {
  Font font;
  std::string error;  // "line N: ..."; empty on success
  bool ok() const { return error.empty(); }
};

// Reads the art format described at the top of tools/fontgen/arial_10x15.txt:
// "glyph CODE LABEL" lines, each followed by `height` rows of '#' and '.'.
ParseResult parse_art(std::string_view text, const Layout& layout = {});

// The source of src/assets/zr_font_arial_10x15.cpp for a 10 x 15 font of the
// codes 32 to 126; `art_path` is named in its header comment.
std::string emit_arial_10x15_cpp(const Font& font, std::string_view art_path);

}  // namespace fontgen
