// The built-in font's table: its size and record, the four glyphs given in
// full, and the proportions every glyph keeps (cap height, x-height,
// descenders, the empty spacing column), and that no two glyphs are the same.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "src/assets/zr_font_arial_10x15.hpp"

namespace {

using Glyph = std::array<u16, 15>;

Glyph glyph(char c) {
  Glyph g{};
  for (unsigned row = 0; row < 15; ++row) g[row] = Arial_10x15_Table[(static_cast<unsigned>(c) - 32) * 15 + row];
  return g;
}

// Top and bottom rows with ink; {15, 0} for an empty glyph.
struct Extent {
  unsigned top = 15, bottom = 0;
};
Extent extent(char c) {
  Extent e;
  const Glyph g = glyph(c);
  for (unsigned row = 0; row < 15; ++row) {
    if (g[row] != 0) {
      e.top = std::min(e.top, row);
      e.bottom = row;
    }
  }
  return e;
}

TEST(Arial10x15, RecordAndTableSize) {
  EXPECT_EQ(sizeof Arial_10x15_Table, 2850u);
  EXPECT_EQ(Arial_10x15.table, Arial_10x15_Table);
  EXPECT_EQ(Arial_10x15.width, 10);
  EXPECT_EQ(Arial_10x15.height, 15);
}

TEST(Arial10x15, GivenGlyphsAreBitExact) {
  const struct {
    char c;
    Glyph rows;
  } given[] = {
      {' ', {}},
      {'!', {0x0000, 0x0800, 0x0800, 0x0800, 0x0800, 0x0800, 0x0800, 0x0800, 0x0800, 0x0800, 0x0000, 0x0800, 0, 0, 0}},
      {'A', {0x0800, 0x1400, 0x1400, 0x1400, 0x2200, 0x2200, 0x2200, 0x7F00, 0x4100, 0x4100, 0x8080, 0x8080, 0, 0, 0}},
      {'_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFC0, 0}},
  };
  for (const auto& g : given) {
    SCOPED_TRACE(std::string("glyph '") + g.c + "'");
    EXPECT_EQ(glyph(g.c), g.rows);
  }
}

TEST(Arial10x15, TenColumnsWithTheLastOneEmptyButInTheUnderscore) {
  for (char c = 32; c < 127; ++c) {
    for (unsigned row = 0; row < 15; ++row) {
      const u16 r = glyph(c)[row];
      EXPECT_EQ(r & 0x003F, 0) << "'" << c << "' row " << row << ": bits below column 9";
      if (c != '_') {
        EXPECT_EQ(r & 0x0040, 0) << "'" << c << "' row " << row << ": column 9";
      }
    }
  }
}

TEST(Arial10x15, KeepsTheProportions) {
  const struct {
    const char* name;
    std::string chars;
    unsigned top_min, top_max, bottom;
  } groups[] = {
      {"capitals and digits", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, 0, 11},
      {"lower-case body", "acemnorsuvwxz", 3, 3, 11},
      {"ascenders", "bdfhklt", 0, 2, 11},
      {"dotted", "i", 0, 2, 11},
      {"descenders", "gpqy", 3, 3, 14},
      {"dotted descender", "j", 0, 2, 14},
      {"brackets, braces, bar", "()[]{}|", 0, 0, 14},
  };
  for (const auto& g : groups) {
    for (char c : g.chars) {
      SCOPED_TRACE(std::string(g.name) + " '" + c + "'");
      const Extent e = extent(c);
      EXPECT_GE(e.top, g.top_min);
      EXPECT_LE(e.top, g.top_max);
      EXPECT_EQ(e.bottom, g.bottom);
    }
  }
}

TEST(Arial10x15, EveryPrintableGlyphHasInkAndIsDistinct) {
  std::set<Glyph> seen;
  for (char c = 33; c < 127; ++c) {
    const Glyph g = glyph(c);
    EXPECT_NE(g, Glyph{}) << "'" << c << "' is empty";
    EXPECT_TRUE(seen.insert(g).second) << "'" << c << "' looks like an earlier glyph";
  }
}

}  // namespace
