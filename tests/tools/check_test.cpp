// boardsim check: passes on the demo's own reference screen, and when one
// pixel differs it names the pixel and both colours, counts the differences,
// writes a difference image beside the reference (or into --diff-dir) and exits 1.
#include "tools/picture.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

const std::string kStartScreen = kSource + "/docs/start_screen.png";

TEST(Check, PassesOnTheDemosStartScreen) {
  Scratch dir;
  const Result r =
      run(command(kBoardsim, {"check", "--run-for", "1000", "--expect", "1000:" + kStartScreen}), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("start_screen.png: matches"), std::string::npos) << r.out;
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// The start screen with one pixel blue where the demo shows green, as `name` in `dir`.
void write_one_pixel_off(const Scratch& dir, const std::string& name) {
  std::optional<picture::Image> reference = picture::read_png(kStartScreen);
  ASSERT_TRUE(reference);
  reference->at(200, 100) = 0x001F;
  ASSERT_FALSE(picture::write_png((dir / name).string(), *reference));
}

TEST(Check, OnePixelOffFailsWithADifferenceImage) {
  Scratch dir;
  write_one_pixel_off(dir, "ref.png");
  dir.write("c.scenario", "1000 expect ref.png\n1000 end\n");

  const Result r = run(command(kBoardsim, {"check", "--scenario", "c.scenario"}), dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("check at 1000 ms against ref.png: 1 pixel differs; first at (200, 100): expected #0000FF "
                       "(0x001F), got #00FF00 (0x07E0)"),
            std::string::npos)
      << r.err;
  const std::optional<picture::Image> diff = picture::read_png((dir / "ref.diff.png").string());
  ASSERT_TRUE(diff) << "the difference image lies beside the reference";
  EXPECT_EQ(diff->at(200, 100), 0xF81F) << "the differing pixel in magenta";
  EXPECT_EQ(diff->at(0, 0), picture::dimmed(0x07E0)) << "the rest dimmed";
}

// References that are committed stay as they are: the difference image goes
// to the folder given, and its path is printed.
TEST(Check, DiffDirTakesTheDifferenceImageAwayFromTheReference) {
  Scratch dir;
  std::filesystem::create_directory(dir / "refs");
  std::filesystem::create_directory(dir / "build");
  write_one_pixel_off(dir, "refs/start.png");
  const Result r = run(command(kBoardsim, {"check", "--run-for", "1000", "--expect", "1000:refs/start.png",
                                           "--diff-dir", "build", "--quiet"}),
                       dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("difference image build/start.diff.png"), std::string::npos) << r.err;
  EXPECT_TRUE(picture::read_png((dir / "build/start.diff.png").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "refs/start.diff.png"));
}

}  // namespace
}  // namespace tools_test
