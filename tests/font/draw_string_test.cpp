// Strings: cells side by side, advancing by the glyph width along x in
// landscape and along y in portrait; every byte up to the zero is a glyph; an
// empty text touches nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "src/assets/zr_font_arial_10x15.hpp"
#include "tests/font/font_fixture.hpp"

namespace fonttest {
namespace {

constexpr u16 kNarrowRows[] = {0xAA55, 0x0F0F, 0xF0F0, 0x5AA5};  // glyphs 0 and 1, width 8
const ZR_Font kNarrow{kNarrowRows, 8, 2};

struct StringCase {
  const char* name;
  u8 mode;
  Point at;
  const char* text;
  const ZR_Font* font;
  u16 fg, bg;
  Point first, last;  // corners of the area the text covers, inclusive
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

const StringCase kCases[] = {
    {"title_landscape",
     LANDSCAPE,
     {10, 20},
     "F746 Plaxeru (12.07.2015 / ZR)",
     &Arial_10x15,
     RED,
     BLACK,
     {10, 20},
     {309, 34}},
    {"prompt_landscape",
     LANDSCAPE,
     {80, 120},
     "please press Button...",
     &Arial_10x15,
     BLACK,
     GREEN,
     {80, 120},
     {299, 134}},
    {"portrait_cells_run_down", PORTRAIT, {100, 50}, "AB!", &Arial_10x15, RED, BLACK, {101, 50}, {115, 79}},
    {"landscape_advance_by_width_8", LANDSCAPE, {3, 4}, " ! ", &kNarrow, RED, BLACK, {3, 4}, {26, 5}},
    {"portrait_advance_by_width_8", PORTRAIT, {3, 4}, "! !", &kNarrow, RED, BLACK, {4, 4}, {5, 27}},
};

class DrawString : public FontTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(DrawString, DrawsOneCellPerByteSideBySide) {
  const StringCase& c = GetParam();
  LCD_DISPLAY_MODE = c.mode;
  ZR_Font_DrawString(static_cast<u16>(c.at.x), static_cast<u16>(c.at.y), c.text, *c.font, c.fg, c.bg);

  // Exactly the area's pixels are stored, each once.
  const std::vector<sim::Access> s = stores();
  const unsigned w = c.last.x - c.first.x + 1, h = c.last.y - c.first.y + 1;
  EXPECT_EQ(s.size(), w * h);
  std::vector<u32> addresses;
  for (const sim::Access& a : s) addresses.push_back(a.address);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end()) << "a pixel stored twice";
  for (u32 a : addresses) {
    const unsigned px = (a - LCD_FRAME_BUFFER_2) / 2 % 480, py = (a - LCD_FRAME_BUFFER_2) / 2 / 480;
    ASSERT_TRUE(px >= c.first.x && px <= c.last.x && py >= c.first.y && py <= c.last.y)
        << "store at (" << px << ", " << py << ") outside the text's area";
  }

  // Character k's cell starts k widths further along x (landscape) or y (portrait).
  picture::Image expected = paper();
  Point at = c.at;
  for (const char* p = c.text; *p != 0; ++p) {
    expect_char(expected, c.mode, at, static_cast<u8>(*p), *c.font, c.fg, c.bg);
    (c.mode == LANDSCAPE ? at.x : at.y) += c.font->width;
  }
  expect_screen(expected, c.name);
}

INSTANTIATE_TEST_SUITE_P(Font, DrawString, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Control codes and bytes above 127 are glyphs too, read as unsigned codes.
TEST_F(FontTest, EveryByteIsDrawnAsAnUnsignedCode) {
  struct AllCodes {
    u16 rows[256];
    constexpr AllCodes() : rows{} {
      for (unsigned g = 0; g < 256; ++g) rows[g] = static_cast<u16>(g);
    }
  };
  static constexpr AllCodes table;
  const ZR_Font font{table.rows, 8, 1};
  LCD_DISPLAY_MODE = LANDSCAPE;
  ZR_Font_DrawString(0, 0, "\x01\xFF\x7F", font, RED, BLACK);

  picture::Image expected = paper();
  const u8 codes[] = {0x01, 0xFF, 0x7F};
  for (unsigned k = 0; k < 3; ++k) {
    const u8 glyph = static_cast<u8>(codes[k] - 32);  // 225, 223, 95
    for (unsigned col = 0; col < 8; ++col) expected.at(8 * k + col, 0) = (glyph >> (7 - col)) & 1 ? RED : BLACK;
  }
  expect_screen(expected, "unsigned_codes");
}

// An empty text makes no bus access, and the cursor stays where it stood.
TEST_F(FontTest, EmptyTextTouchesNothing) {
  for (u8 mode : {LANDSCAPE, PORTRAIT}) {
    SCOPED_TRACE(mode == LANDSCAPE ? "landscape" : "portrait");
    LCD_DISPLAY_MODE = mode;
    ZR_LCD_SetCursor2Draw(7, 9);
    board_.clear_accesses();
    ZR_Font_DrawString(100, 50, "", Arial_10x15, RED, BLACK);
    EXPECT_TRUE(board_.accesses().empty()) << board_.accesses().size() << " accesses";

    ZR_LCD_DrawPixel(RED);
    const std::vector<sim::Access> s = stores();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].address, LCD_FRAME_BUFFER_2 + 2 * (7 + 480 * 9)) << "the cursor moved";
  }
}

}  // namespace
}  // namespace fonttest
