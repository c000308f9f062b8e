// One character: where its cell lies in both display modes, which bit of a row
// is which column for each font width, the glyph index's 8-bit wrap, cells
// that run past the screen's edge, and fonts with no rows or no columns.
#include <algorithm>
#include <string>
#include <vector>

#include "src/assets/zr_font_arial_10x15.hpp"
#include "tests/font/font_fixture.hpp"

namespace fonttest {
namespace {

// Fonts made to tell the bit orders apart: each row has bits set on both
// sides of the columns the width uses.
constexpr u16 kNarrowRows[] = {0xAA55, 0x0F0F};  // width 8: bits 7..0 read .#.#.#.# and ....####
constexpr u16 kNineRows[] = {0x807F, 0x00C0};    // width 9: bits 15..7 read #........ and ........#
constexpr u16 kWideRows[] = {0x8001, 0x7FFE};    // width 16: every bit is a column
const ZR_Font kNarrow{kNarrowRows, 8, 2};
const ZR_Font kNine{kNineRows, 9, 2};
const ZR_Font kWide{kWideRows, 16, 1};

// 256 one-row glyphs, glyph g's row being g, so a code's glyph index shows in its pixels.
struct AllCodes {
  u16 rows[256];
  constexpr AllCodes() : rows{} {
    for (unsigned g = 0; g < 256; ++g) rows[g] = static_cast<u16>(g);
  }
};
constexpr AllCodes kAllCodesRows;
const ZR_Font kAllCodes{kAllCodesRows.rows, 8, 1};

struct CharCase {
  const char* name;
  u8 mode;
  Point at;
  u8 code;
  const ZR_Font* font;
  u16 fg, bg;
  // Pixels whose colour follows from the layout alone, checked one by one.
  struct Pixel {
    unsigned x, y;
    u16 color;
  };
  std::vector<Pixel> pixels;
};

void PrintTo(const CharCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const CharCase kCases[] = {
    {"landscape_A_at_origin", LANDSCAPE, {0, 0}, 'A', &Arial_10x15, RED, BLACK,
     {{4, 0, RED}, {0, 10, RED}, {8, 10, RED}, {1, 7, RED}, {7, 7, RED}, {0, 0, BLACK}, {9, 0, BLACK},
      {9, 14, BLACK}, {0, 14, BLACK}, {10, 0, PAPER}, {0, 15, PAPER}}},
    {"landscape_A_inside", LANDSCAPE, {200, 100}, 'A', &Arial_10x15, GREEN, BLACK,
     {{204, 100, GREEN}, {200, 110, GREEN}, {208, 111, GREEN}, {209, 114, BLACK}, {199, 100, PAPER},
      {210, 100, PAPER}, {200, 99, PAPER}, {200, 115, PAPER}}},
    // The glyph's top row is the cell's rightmost column; column x stays as it was.
    {"portrait_A", PORTRAIT, {100, 50}, 'A', &Arial_10x15, RED, BLACK,
     {{115, 54, RED}, {105, 50, RED}, {105, 58, RED}, {108, 51, RED}, {115, 50, BLACK}, {101, 50, BLACK},
      {101, 59, BLACK}, {100, 50, PAPER}, {100, 59, PAPER}, {116, 50, PAPER}, {101, 60, PAPER}, {115, 49, PAPER}}},
    {"portrait_underscore", PORTRAIT, {0, 0}, '_', &Arial_10x15, WHITE, BLACK,
     {{2, 0, WHITE}, {2, 9, WHITE}, {1, 0, BLACK}, {3, 5, BLACK}, {0, 0, PAPER}, {2, 10, PAPER}}},
    {"landscape_exclamation", LANDSCAPE, {30, 40}, '!', &Arial_10x15, RED, GREEN,
     {{34, 41, RED}, {34, 49, RED}, {34, 50, GREEN}, {34, 51, RED}, {34, 40, GREEN}}},
    {"landscape_space", LANDSCAPE, {30, 40}, ' ', &Arial_10x15, RED, GREEN, {{30, 40, GREEN}, {39, 54, GREEN}}},
    {"width_8_reads_bits_7_to_0", LANDSCAPE, {10, 10}, ' ', &kNarrow, RED, BLACK,
     {{10, 10, BLACK}, {11, 10, RED}, {17, 10, RED}, {10, 11, BLACK}, {14, 11, RED}, {18, 10, PAPER}}},
    {"width_8_portrait", PORTRAIT, {10, 10}, ' ', &kNarrow, RED, BLACK,
     {{12, 10, BLACK}, {12, 11, RED}, {11, 14, RED}, {11, 13, BLACK}, {10, 10, PAPER}, {12, 18, PAPER}}},
    {"width_9_reads_bits_15_to_7", LANDSCAPE, {10, 10}, ' ', &kNine, RED, BLACK,
     {{10, 10, RED}, {11, 10, BLACK}, {18, 10, BLACK}, {18, 11, RED}, {17, 11, BLACK}, {19, 10, PAPER}}},
    {"width_16_every_bit", LANDSCAPE, {10, 10}, ' ', &kWide, RED, BLACK,
     {{10, 10, RED}, {25, 10, RED}, {11, 10, BLACK}, {26, 10, PAPER}}},
    // (code - 32) is taken modulo 256: 31 is glyph 255, 0 is glyph 224, 255 is glyph 223.
    {"code_31_is_glyph_255", LANDSCAPE, {0, 0}, 31, &kAllCodes, RED, BLACK, {{0, 0, RED}, {7, 0, RED}}},
    {"code_0_is_glyph_224", LANDSCAPE, {0, 0}, 0, &kAllCodes, RED, BLACK, {{2, 0, RED}, {3, 0, BLACK}}},
    {"code_255_is_glyph_223", LANDSCAPE, {0, 0}, 255, &kAllCodes, RED, BLACK, {{2, 0, BLACK}, {3, 0, RED}}},
    {"code_32_is_glyph_0", LANDSCAPE, {0, 0}, 32, &kAllCodes, RED, BLACK, {{0, 0, BLACK}, {7, 0, BLACK}}},
    // Past the right edge a row goes on at column 0 of the next screen row ...
    {"landscape_across_right_edge", LANDSCAPE, {475, 100}, 'A', &Arial_10x15, RED, BLACK,
     {{479, 100, RED}, {0, 101, BLACK}, {3, 110, BLACK}, {3, 111, RED}, {4, 111, BLACK}, {475, 110, RED},
      {5, 101, PAPER}, {474, 100, PAPER}}},
    // ... and on the last screen row at (0, 0).
    {"landscape_across_last_pixel", LANDSCAPE, {475, 257}, 'A', &Arial_10x15, RED, BLACK,
     {{475, 267, RED}, {3, 268, RED}, {0, 0, BLACK}, {5, 0, PAPER}, {475, 271, BLACK}}},
    // Past the bottom a glyph row goes on at row 0 of the next column ...
    {"portrait_across_bottom_edge", PORTRAIT, {200, 265}, 'A', &Arial_10x15, RED, BLACK,
     {{215, 269, RED}, {205, 265, RED}, {206, 1, RED}, {206, 2, BLACK}, {216, 2, BLACK}, {201, 271, BLACK},
      {216, 3, PAPER}, {200, 265, PAPER}}},
    // ... and after the last column at (0, 0).
    {"portrait_across_last_pixel", PORTRAIT, {464, 265}, 'A', &Arial_10x15, RED, BLACK,
     {{479, 269, RED}, {0, 0, BLACK}, {0, 2, BLACK}, {0, 3, PAPER}}},
};
// clang-format on

class DrawChar : public FontTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(DrawChar, WritesEveryPixelOfItsCellAndNothingElse) {
  const CharCase& c = GetParam();
  LCD_DISPLAY_MODE = c.mode;
  ZR_Font_DrawChar(static_cast<u16>(c.at.x), static_cast<u16>(c.at.y), c.code, *c.font, c.fg, c.bg);

  const std::vector<sim::Access> s = stores();
  EXPECT_EQ(s.size(), unsigned{c.font->width} * c.font->height) << "one store per pixel of the cell";
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](const sim::Access& a) {
    return a.size == 2 && a.address >= LCD_FRAME_BUFFER_2 && a.address < LCD_FRAME_BUFFER_2 + LCD_FRAME_BUFFER_BYTES;
  })) << "every store is one pixel of layer 2";

  const picture::Image actual = screen();
  for (const CharCase::Pixel& p : c.pixels) {
    EXPECT_EQ(actual.at(p.x, p.y), p.color) << "pixel (" << p.x << ", " << p.y << ")";
  }
  picture::Image expected = paper();
  expect_char(expected, c.mode, c.at, c.code, *c.font, c.fg, c.bg);
  expect_screen(expected, c.name);
}

INSTANTIATE_TEST_SUITE_P(Font, DrawChar, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTest, SpaceErasesWhatLayInItsCell) {
  LCD_DISPLAY_MODE = LANDSCAPE;
  ZR_Font_DrawChar(50, 60, '@', Arial_10x15, RED, BLACK);
  ZR_Font_DrawChar(50, 60, ' ', Arial_10x15, RED, GREEN);

  picture::Image expected = paper();
  expected.fill_rect(50, 60, 10, 15, GREEN);
  expect_screen(expected, "space_erases");
}

// Both modes decide on LANDSCAPE alone: any other value lays out as portrait.
TEST_F(FontTest, AnyModeButLandscapeIsPortrait) {
  LCD_DISPLAY_MODE = 7;
  ZR_Font_DrawChar(100, 50, 'A', Arial_10x15, RED, BLACK);

  picture::Image expected = paper();
  expect_char(expected, PORTRAIT, {100, 50}, 'A', Arial_10x15, RED, BLACK);
  expect_screen(expected, "mode_7");
}

// A font with no rows draws nothing; one with no columns only places the
// cursor, once per row, so the cursor ends at the last row's start.
TEST_F(FontTest, EmptyGlyphsStoreNothing) {
  constexpr u16 rows[] = {0xFFFF, 0xFFFF, 0xFFFF};
  const ZR_Font no_rows{rows, 10, 0};
  const ZR_Font no_columns{rows, 0, 3};
  for (u8 mode : {LANDSCAPE, PORTRAIT}) {
    SCOPED_TRACE(mode == LANDSCAPE ? "landscape" : "portrait");
    LCD_DISPLAY_MODE = mode;
    ZR_LCD_SetCursor2Draw(7, 9);
    ZR_Font_DrawChar(100, 50, 'A', no_rows, RED, BLACK);
    ZR_Font_DrawChar(100, 50, 'A', no_rows, RED, BLACK);
    EXPECT_TRUE(board_.accesses().empty());

    ZR_Font_DrawChar(100, 50, ' ', no_columns, RED, BLACK);
    EXPECT_TRUE(board_.accesses().empty());
    ZR_LCD_DrawPixel(RED);  // lands where the last row's placement left the cursor
    const Point last = mode == LANDSCAPE ? Point{100, 52} : Point{101, 50};
    const std::vector<sim::Access> s = stores();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].address, LCD_FRAME_BUFFER_2 + 2 * (last.x + 480 * last.y));
  }
}

}  // namespace
}  // namespace fonttest
