// Paths of the built tools and small helpers shared by the tools' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.hpp"
#include "tests/support/case_name.hpp"

namespace tools_test {

inline const std::string kBoardsim = ZR_BOARDSIM;  // the demo firmware
inline const std::string kProbe = ZR_PROBE;        // boardsim with tests/tools/probe_firmware.cpp
inline const std::string kFontgen = ZR_FONTGEN;
inline const std::string kPng2rgb565 = PNG2RGB565;
inline const std::string kPicturegen = ZR_PICTUREGEN;
inline const std::string kSource = ZR_SOURCE_DIR;

inline std::vector<std::string> command(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool);
  return args;
}

}  // namespace tools_test
