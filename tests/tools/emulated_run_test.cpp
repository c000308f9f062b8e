// boardsim run with the ARM image (--elf), as a user runs it: events at 0 ms
// work as on the firmware built for the host, and an image that is not a
// regular file of an image's size is refused in one line before anything runs.
#include <algorithm>
#include <filesystem>

#include "tests/support/arm_image.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

struct EmulatedCase {
  const char* name;               // the test's name
  std::vector<std::string> args;  // after run; --elf names the image unless the case gives its own
  std::string scenario;           // written to s.scenario and passed, unless empty
  int status;
  const char* out;   // a part of stdout, or of stderr for a refusal
  const char* file;  // a file the run must write, or nullptr
};

const EmulatedCase kCases[] = {
    {"FramesFrom0Ms",
     {"--run-for", "3000", "--frames", "fr", "--fps", "10"},
     "",
     0,
     "run ended     time limit reached",
     "fr/frame_000029.png"},
    {"PressAt0Ms", {"--run-for", "300", "--press", "0:100"}, "", 0, "button        1 press", nullptr},
    {"ScreenshotAndFramesAt0MsInAScenario",
     {},
     "0 screenshot x.png\n0 frames-start fr 10\n300 end\n",
     0,
     "run ended     time limit reached at 300.000 ms",
     "x.png"},
    {"EndlessDeviceAsTheImage",
     {"--elf", "/dev/zero", "--run-for", "100"},
     "",
     1,
     "/dev/zero is not a regular file",
     nullptr},
    {"FolderAsTheImage", {"--elf", ".", "--run-for", "100"}, "", 1, ". is not a regular file", nullptr},
};

void PrintTo(const EmulatedCase& c, std::ostream* os) { *os << c.name; }

class EmulatedRun : public ::testing::TestWithParam<EmulatedCase> {};

TEST_P(EmulatedRun, AsTheHostFirmwareRuns) {
  const EmulatedCase& c = GetParam();
  std::vector<std::string> args = {"run", "--wall-limit",
                                   "20"};  // a frozen clock ends at the bound, not the test's time-out
  if (std::find(c.args.begin(), c.args.end(), "--elf") == c.args.end()) {
    ZR_SKIP_WITHOUT_ARM_IMAGE();
    args.insert(args.end(), {"--elf", ZR_ARM_ELF});
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  Scratch dir;
  std::filesystem::create_directory(dir / "fr");
  if (!c.scenario.empty()) {
    dir.write("s.scenario", c.scenario);
    args.insert(args.end(), {"--scenario", "s.scenario"});
  }
  const Result r = run(command(kBoardsim, args), dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.status == 1) {
    EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
  } else {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  if (c.file != nullptr) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.file)) << c.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Boardsim, EmulatedRun, ::testing::ValuesIn(kCases), zr_test::CaseName());

}  // namespace
}  // namespace tools_test
