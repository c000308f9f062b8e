// Outputs a run writes can be believed: each lands whole or not at all, a
// failed write shows in the exit status next to any other failure, and two
// runs writing the same files at once leave whole files.
#include <sys/wait.h>

#include <thread>

#include "tools/picture.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

// The shell runs boardsim with files limited to 1 KiB and SIGXFSZ ignored, so
// a write past the limit fails as a full disk would.
Result run_with_small_files(const Scratch& dir, const std::vector<std::string>& args, const std::string& tool = kBoardsim,
                            const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$@\"", "sh", tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, dir.path(), env);
}

TEST(Outputs, AFailedWriteLeavesTheOldFileAndSetsTheOutputBit) {
  Scratch dir;
  dir.write("shot.png", "old");
  // The PNG (about 2 KiB) fails; the VCD and JSON (under 1 KiB) are written.
  const Result r = run_with_small_files(dir, {"--run-for", "300", "--screenshot", "300:shot.png", "--vcd", "p.vcd"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("screenshot at 300 ms:"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("shot.png"), "old") << "a failed output never replaces the file in place";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.vcd", "shot.png"})) << "no temporary file left behind";
}

TEST(Outputs, ABreachAndAFailedOutputBothShow) {
  Scratch dir;
  // The probe firmware breaks a rule at 5 ms; the enlarged dark panel is far above 1 KiB.
  const Result r = run_with_small_files(dir, {"--run-for", "20", "--screenshot", "20:shot.png", "--scale", "8"},
                                        kProbe, {"ZR_PROBE=breach"});
  EXPECT_EQ(r.status, 2 | 4) << r.err;
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(Outputs, TwoRunsWritingTheSameFilesLeaveWholeFiles) {
  Scratch dir;
  const std::vector<std::string> args = {"--run-for", "400", "--screenshot", "100:s.png", "--screenshot", "200:s2.png",
                                         "--vcd", "p.vcd", "--json", "s.json"};
  Result a, b;
  std::thread first([&] { a = run(command(kBoardsim, args), dir.path()); });
  std::thread second([&] { b = run(command(kBoardsim, args), dir.path()); });
  first.join();
  second.join();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const std::optional<picture::Image> shot = picture::read_png((dir / "s.png").string());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 480u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.vcd", "s.json", "s.png", "s2.png"}));
  EXPECT_EQ(dir.read("p.vcd").rfind("$date", 0), 0u);
}

}  // namespace
}  // namespace tools_test
