// A screen compared with the picture a test expects. On a mismatch the
// screen and a difference image are kept in the test's build folder
// (NAME_actual.png, NAME_diff.png: wrong pixels magenta over a dimmed copy),
// and the failure names the first wrong pixel and both files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/picture.hpp"

namespace zr_test {

inline void expect_same_screen(const picture::Image& expected, const picture::Image& actual, const std::string& name,
                               const std::string& context = "") {
  picture::Image diff;
  const picture::Difference d = picture::compare(expected, actual, &diff);
  if (d.count == 0) return;
  const std::filesystem::path folder = ZR_TEST_BINARY_DIR;
  const std::string kept = (folder / (name + "_actual.png")).string(),
                    difference = (folder / (name + "_diff.png")).string();
  (void)picture::write_png(kept, actual);
  (void)picture::write_png(difference, diff);
  ADD_FAILURE() << name << ": " << picture::describe(d) << context << "; see " << kept << " and " << difference;
}

}  // namespace zr_test
