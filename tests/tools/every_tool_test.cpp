// What every tool does for a new user: --help explains it and writes nothing,
// --version names the source it was built from (its git description); and
// picturegen, like the others, never leaves a half-written picture.
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

struct ToolCase {
  const char* name;
  std::string path;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const ToolCase kTools[] = {
    {"boardsim", kBoardsim}, {"fontgen", kFontgen}, {"png2rgb565", kPng2rgb565}, {"picturegen", kPicturegen}};

class EveryTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(EveryTool, AnswersHelpAndWritesNothing) {
  Scratch dir;
  const Result r = run({GetParam().path, "--help"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Usage: " + std::string(GetParam().name)), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST_P(EveryTool, AnswersVersionWithTheSourcesDescription) {
  Scratch dir;
  const Result git = run({"git", "-C", kSource, "describe", "--tags", "--always"}, dir.path());
  const std::string source = git.status == 0 ? git.out.substr(0, git.out.find('\n')) : "unknown";
  const Result r = run({GetParam().path, "--version"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // A tree with changes since the commit adds "-dirty".
  EXPECT_EQ(r.out.rfind(std::string(GetParam().name) + " " + source, 0), 0u)
      << r.out << "the source is at " << source << ": a tool built before the last commit needs a rebuild";
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(kTools), zr_test::CaseName());

// Files limited to 4 KiB (SIGXFSZ ignored): the test picture (about 60 KB) cannot be written.
TEST(Picturegen, AFailedWriteKeepsTheOldPicture) {
  Scratch dir;
  dir.write("pg.png", "old\n");
  const Result r =
      run({"/bin/sh", "-c", "ulimit -f 4; trap '' XFSZ; exec \"$@\"", "sh", kPicturegen, "pg.png"}, dir.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err_lines(), 1u) << r.err;
  EXPECT_EQ(dir.read("pg.png"), "old\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"pg.png"}) << "no temporary file left behind";
}

}  // namespace
}  // namespace tools_test
