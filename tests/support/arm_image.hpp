// The ARM image demo_firmware.elf that the image checks, the emulator tests
// and the instruction counts run (ZR_ARM_ELF). With the host preset alone there
// is none: those tests skip with one line saying how to build it. When the
// image was named (-DZR_ARM_ELF=..., as scripts/test.sh does) they always run,
// and a missing image fails them.
#pragma once

#include <filesystem>
#include <string>

namespace zr_test {

inline const std::string kArmImage = ZR_ARM_ELF;

// Why the tests that need the image skip; empty when they run.
inline std::string arm_image_missing() {
  if (ZR_ARM_ELF_NAMED || std::filesystem::exists(kArmImage)) return {};
  return "no ARM image at " + kArmImage + "; build it first: cmake --preset arm && cmake --build --preset arm";
}

}  // namespace zr_test

// In a test or its SetUp: skips unless the image is there (or was named).
#define ZR_SKIP_WITHOUT_ARM_IMAGE() \
  if (const std::string zr_missing = zr_test::arm_image_missing(); !zr_missing.empty()) GTEST_SKIP() << zr_missing
