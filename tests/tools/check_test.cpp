// boardsim check: passes on the demo's own reference screen, and when one
// pixel differs it names the pixel and both colours, counts the differences,
// writes a difference image beside the reference and exits 1.
#include "tools/picture.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

const std::string kStartScreen = kSource + "/docs/start_screen.png";

TEST(Check, PassesOnTheDemosStartScreen) {
  Scratch dir;
  const Result r = run(command(kBoardsim, {"check", "--run-for", "1000", "--expect", "1000:" + kStartScreen}), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("start_screen.png: matches"), std::string::npos) << r.out;
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(Check, OnePixelOffFailsWithADifferenceImage) {
  Scratch dir;
  std::optional<picture::Image> reference = picture::read_png(kStartScreen);
  ASSERT_TRUE(reference);
  reference->at(200, 100) = 0x001F;  // blue where the demo shows green
  ASSERT_FALSE(picture::write_png((dir / "ref.png").string(), *reference));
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

}  // namespace
}  // namespace tools_test
