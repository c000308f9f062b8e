// The built-in picture's table is the PNG it was converted from, pixel for
// pixel: regenerate it (cmake --build <dir> --target picture_table) whenever
// the PNG changes.
#include <gtest/gtest.h>

#include "src/assets/breakingbad.hpp"
#include "tools/picture.hpp"

namespace {

TEST(BuiltInPicture, TableMatchesItsPng) {
  std::string error;
  const std::optional<picture::Image> png = picture::read_png(ZR_PICTURE_PNG, &error);
  ASSERT_TRUE(png.has_value()) << error;
  ASSERT_EQ(breakingbad.table, breakingbad_Table);
  ASSERT_EQ(breakingbad.width, png->width);
  ASSERT_EQ(breakingbad.height, png->height);
  picture::Image table(png->width, png->height);
  table.pixels.assign(breakingbad_Table, breakingbad_Table + table.pixels.size());
  EXPECT_EQ(picture::describe(picture::compare(*png, table)), "images match")
      << ZR_PICTURE_PNG << " and src/assets/breakingbad.cpp differ: cmake --build <dir> --target picture_table";
}

}  // namespace
