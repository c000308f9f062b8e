#include "src/assets/zr_font_arial_10x15.hpp"

const u16 Arial_10x15_Table[ARIAL_10X15_GLYPHS * ARIAL_10X15_ROWS] = {};
ZR_Font Arial_10x15{Arial_10x15_Table, 10, 15};
