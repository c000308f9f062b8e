// The font's art file and its generator: the committed glyph table is what
// the art generates, and a malformed art file is refused with the line at fault.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/assets/zr_font_arial_10x15.hpp"
#include "tools/fontgen/font_art.hpp"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return s.str();
}

const std::string kArt = "tools/fontgen/arial_10x15.txt";
const std::string kTable = "src/assets/zr_font_arial_10x15.cpp";

TEST(FontArt, CommittedTableIsGeneratedFromTheArt) {
  const fontgen::ParseResult r = fontgen::parse_art(read(ZR_SOURCE_DIR "/" + kArt));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.font.rows.size(), std::size(Arial_10x15_Table));
  for (std::size_t i = 0; i < r.font.rows.size(); ++i) {
    ASSERT_EQ(r.font.rows[i], Arial_10x15_Table[i]) << "glyph " << 32 + i / 15 << " row " << i % 15;
  }
  EXPECT_EQ(fontgen::emit_arial_10x15_cpp(r.font, kArt), read(ZR_SOURCE_DIR "/" + kTable))
      << kTable << " is out of date: cmake --build <build dir> --target font_table";
}

// A small font keeps the fixtures short: 3 x 2 cells for the codes 65 and 66.
const fontgen::Layout kSmall{3, 2, 65, 2};

TEST(FontArt, ReadsRowsInTheFirmwaresBitOrder) {
  const std::string art =
      "; comment\r\n"
      "\n"
      "glyph 65 A\r\n"
      "#.#\n"
      ".#.   \n"
      "; between rows\n"
      "glyph 66\n"
      "###\n"
      "..#";
  const fontgen::ParseResult r = fontgen::parse_art(art, kSmall);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.font.rows, (std::vector<u16>{0x00A0, 0x0040, 0x00E0, 0x0020}));  // width 3: column 0 is bit 7

  const fontgen::ParseResult wide = fontgen::parse_art("glyph 65\n#........#\n.#........\n", {10, 2, 65, 1});
  ASSERT_TRUE(wide.ok()) << wide.error;
  EXPECT_EQ(wide.font.rows, (std::vector<u16>{0x8040, 0x4000}));  // width 10: column 0 is bit 15
}

TEST(FontArt, RefusesMalformedArtNamingTheLine) {
  const struct {
    const char* name;
    std::string art;
    std::string error;
  } cases[] = {
      {"row before any glyph", "#.#\nglyph 65\n", "line 1: pixel row before the first \"glyph\" line"},
      {"no code", "glyph A\n", "line 1: expected \"glyph CODE\" with a decimal code"},
      {"code with junk", "glyph 65x\n", "line 1: expected \"glyph CODE\" with a decimal code"},
      {"out of order", "glyph 65\n...\n...\nglyph 67\n", "line 4: glyph 67 out of order, expected glyph 66"},
      {"first code wrong", "\nglyph 64\n", "line 2: glyph 64 out of order, expected glyph 65"},
      {"too few rows", "glyph 65\n...\nglyph 66\n", "line 3: glyph 65 (line 1) has 1 rows, expected 2"},
      {"too few rows at the end", "glyph 65\n...\n...\nglyph 66\n###\n",
       "line 6: glyph 66 (line 4) has 1 rows, expected 2"},
      {"too many rows", "glyph 65\n...\n...\n...\n", "line 4: glyph 65 has more than 2 rows"},
      {"row too short", "glyph 65\n..\n", "line 2: row is 2 characters wide, expected 3"},
      {"row too long", "glyph 65\n....\n", "line 2: row is 4 characters wide, expected 3"},
      {"stray character", "glyph 65\n...\n.X.\n", "line 3: column 1 holds 'X', expected '#' or '.'"},
      {"glyphs missing", "glyph 65\n...\n...\n", "line 4: file ends after 1 glyphs; codes 66 to 66 are missing"},
      {"empty file", "", "line 1: file ends after 0 glyphs; codes 65 to 66 are missing"},
      {"past the last code", "glyph 65\n...\n...\nglyph 66\n...\n...\nglyph 67\n",
       "line 7: glyph 67 is past the last code 66"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fontgen::parse_art(c.art, kSmall).error, c.error);
  }
}

}  // namespace
