// fontgen run as a process: bad input is one printable line naming the fault,
// exit 1, and no file written or touched.
#include <sys/stat.h>

#include <fstream>

#include "tools_fixture.hpp"

namespace tools_test {
namespace {

// The committed art with one line replaced (1-based), or as it is.
std::string art(unsigned line = 0, const std::string& with = "") {
  std::ifstream in(kSource + "/tools/fontgen/arial_10x15.txt", std::ios::binary);
  std::string out, l;
  for (unsigned n = 1; std::getline(in, l); ++n) out += (n == line ? with : l) + "\n";
  return out;
}

// Line 12 is "glyph 32 space", line 14 the second row of the space.
constexpr unsigned header_line = 12, row_line = 14;

struct FontgenCase {
  const char* name;
  std::string art;
  std::vector<std::string> args;
  const char* message;
};

const FontgenCase kCases[] = {
    {"preview too large",
     art(),
     {"a.txt", "--preview", "x.png", "--sample", std::string(131000, 'A'), "--scale", "16"},
     "the preview would be"},
    {"unbounded input", "", {"/dev/zero"}, "larger than 1 MiB"},
    {"table over the art", art(), {"a.txt", "--cpp", "a.txt"}, "is also an input (the art file 'a.txt')"},
    {"two outputs on one path",
     art(),
     {"a.txt", "--cpp", "x", "--preview", "x"},
     "--preview: 'x' is also the path of --cpp"},
    {"preview is a folder", art(), {"a.txt", "--cpp", "o.cpp", "--preview", "adir"}, "is a folder"},
    {"table into a named pipe", art(), {"a.txt", "--cpp", "pipe"}, "'pipe' exists and is not a regular file"},
    {"missing output folder", art(), {"a.txt", "--cpp", "none/o.cpp"}, "does not exist"},
    {"art name with a newline",
     art(),
     {"a.txt", "--cpp", "o.cpp", "--art-name", "x\ncode"},
     "must be one printable line"},
    {"octal scale", art(), {"a.txt", "--preview", "x.png", "--scale", "010"}, "leading zero"},
    {"indented header",
     art(header_line, "  glyph 32 space"),
     {"a.txt"},
     "line 12: a glyph header starts the line and is in lower case"},
    {"upper-case header",
     art(header_line, "Glyph 32 space"),
     {"a.txt"},
     "line 12: a glyph header starts the line and is in lower case"},
    {"NUL byte in a row",
     art(row_line, std::string("...\0......", 10)),
     {"a.txt"},
     "line 14: column 3 holds the control byte 0x00, expected '#' or '.'"},
    {"UTF-8 character in a row",
     art(row_line, "..\xC3\xA9......."),
     {"a.txt"},
     "line 14: column 2 holds the character U+00E9 (not ASCII), expected '#' or '.'"},
    {"missing art", "", {"none.txt"}, "cannot open"},
    {"unknown option", art(), {"a.txt", "--bogus"}, "see fontgen --help"},
};

void PrintTo(const FontgenCase& c, std::ostream* os) { *os << c.name; }

class FontgenBadInput : public ::testing::TestWithParam<FontgenCase> {};

TEST_P(FontgenBadInput, OneLineExitOneNothingWritten) {
  const FontgenCase& c = GetParam();
  Scratch dir;
  if (!c.art.empty()) dir.write("a.txt", c.art);
  std::filesystem::create_directory(dir / "adir");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const std::vector<std::string> before = dir.names();
  const Result r = run(command(kFontgen, c.args), dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err_lines(), 1u) << r.err.substr(0, 400);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 400);
  for (const char ch : r.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "printable";
  EXPECT_EQ(dir.names(), before);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe")) << "the pipe is not replaced";
  if (!c.art.empty()) {
    EXPECT_EQ(dir.read("a.txt"), c.art) << "the art untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(Fontgen, FontgenBadInput, ::testing::ValuesIn(kCases), zr_test::CaseName());

// Files limited to 45 KiB (SIGXFSZ ignored): the table (about 40 KB) fits,
// the preview at scale 16 (about 50 KB) does not, so neither may appear.
TEST(Fontgen, WritesNoOutputWhenOneCannotBeWritten) {
  Scratch dir;
  dir.write("a.txt", art());
  dir.write("o.cpp", "old");
  const Result r = run({"/bin/bash", "-c", "ulimit -f 45; trap '' XFSZ; exec \"$@\"", "bash", kFontgen, "a.txt",
                        "--cpp", "o.cpp", "--preview", "p.png", "--scale", "16"},
                       dir.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err_lines(), 1u) << r.err;
  EXPECT_NE(r.err.find("--preview 'p.png'"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("o.cpp"), "old");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "o.cpp"}));
}

TEST(Fontgen, WritesTheCommittedTableAndAPreviewTogether) {
  Scratch dir;
  dir.write("a.txt", art());
  const Result r = run(command(kFontgen, {"a.txt", "--cpp", "o.cpp", "--preview", "p.png", "--art-name",
                                          "tools/fontgen/arial_10x15.txt"}),
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream committed(kSource + "/src/assets/zr_font_arial_10x15.cpp", std::ios::binary);
  std::stringstream s;
  s << committed.rdbuf();
  EXPECT_EQ(dir.read("o.cpp"), s.str());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "o.cpp", "p.png"}));
}

}  // namespace
}  // namespace tools_test
