// png2rgb565 as a process: small PNGs of each accepted kind come out as the
// expected RGB565 table and record; each refused input gives its exit code,
// one line on stderr, and leaves no output behind.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit;
  std::string output;  // stdout and stderr
};

Outcome run(const std::string& args) {
  const std::string command = std::string(PNG2RGB565) + " " + args + " 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A PNG of `color_type` and `bit_depth` from raw rows (bytes as the format lays them out).
void write_png(const fs::path& path, unsigned w, unsigned h, int color_type, int bit_depth, const std::vector<u8>& data,
               const std::vector<png_color>& palette = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  const std::size_t row = data.size() / h;
  for (unsigned y = 0; y < h; ++y) png_write_row(png, &data[y * row]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct Module {
  std::vector<u16> table;
  std::string record;  // "name{name_Table, W, H}"
};

Module parse(const std::string& source, const std::string& name) {
  Module m;
  const std::size_t open = source.find(name + "_Table[");
  const std::size_t begin = source.find("= {", open);
  const std::size_t end = source.find("};", begin);
  std::istringstream values(source.substr(begin + 3, end - begin - 3));
  std::string v;
  while (values >> v) m.table.push_back(static_cast<u16>(std::stoul(v, nullptr, 16)));
  std::smatch match;
  if (std::regex_search(source, match, std::regex("ZR_Image (" + name + "\\{[^}]*\\});"))) m.record = match[1];
  return m;
}

class Png2Rgb565 : public ::testing::Test {
 protected:
  Png2Rgb565() : dir_(fs::path(::testing::TempDir()) / ("png2rgb565_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Png2Rgb565() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(Png2Rgb565, ConvertsEachKindOfPngToTheTopBitsOfEachChannel) {
  const struct {
    const char* name;
    unsigned w, h;
    int color_type, bit_depth;
    std::vector<u8> data;
    std::vector<png_color> palette;
    std::vector<u16> expected;
  } kCases[] = {
      {"RGB, 8 bits: primaries, white, and the lowest bits dropped",
       3,
       2,
       PNG_COLOR_TYPE_RGB,
       8,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 8, 4, 8, 7, 3, 7},
       {},
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0821, 0x0000}},
      {"RGBA: alpha ignored", 2, 1, PNG_COLOR_TYPE_RGBA, 8, {255, 128, 0, 0, 16, 32, 64, 255}, {}, {0xFC00, 0x1108}},
      {"palette", 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{255, 0, 0}, {0, 0, 255}}, {0x001F, 0xF800}},
      {"grey", 2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x80, 0xFF}, {}, {0x8410, 0xFFFF}},
      {"RGB, 16 bits: the high bytes",
       1,
       1,
       PNG_COLOR_TYPE_RGB,
       16,
       {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF},
       {},
       {0x155F}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_png(at("in.png"), c.w, c.h, c.color_type, c.bit_depth, c.data, c.palette);
    const Outcome r = run(at("in.png") + " --name my_pic -o " + at("out.cpp"));
    ASSERT_EQ(r.exit, 0) << r.output;
    const Module m = parse(read_text(at("out.cpp")), "my_pic");
    EXPECT_EQ(m.table, c.expected);
    EXPECT_EQ(m.record, "my_pic{my_pic_Table, " + std::to_string(c.w) + ", " + std::to_string(c.h) + "}");
  }
}

TEST_F(Png2Rgb565, WritesIncludesAndAScreenSizedPicture) {
  write_png(at("screen.png"), 480, 272, PNG_COLOR_TYPE_GRAY, 8, std::vector<u8>(480 * 272, 0));
  const Outcome r = run(at("screen.png") + " -n full --include src/assets/breakingbad.hpp -o " + at("full.cpp"));
  ASSERT_EQ(r.exit, 0) << r.output;
  const std::string source = read_text(at("full.cpp"));
  EXPECT_NE(source.find("#include \"src/assets/breakingbad.hpp\"\n"), std::string::npos);
  EXPECT_NE(source.find("extern const u16 full_Table[130560];"), std::string::npos);
  EXPECT_EQ(parse(source, "full").table.size(), 130'560u);
}

// The input's name goes into a comment of the source: shown printable, it
// cannot end the comment's line and inject code.
TEST_F(Png2Rgb565, AnInputNameWithANewlineStaysInItsComment) {
  const std::string name = "evil\n#error injected.png";
  write_png(at(name), 1, 1, PNG_COLOR_TYPE_GRAY, 8, {0});
  // Quoted for the shell, piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + s.
  std::string args = "'";
  args += at(name);
  args += "' -n pic -o " + at("out.cpp");
  const Outcome r = run(args);
  ASSERT_EQ(r.exit, 0) << r.output;
  const std::string source = read_text(at("out.cpp"));
  EXPECT_NE(source.find("// Generated by png2rgb565 from evil\\x0A#error injected.png; do not edit.\n"),
            std::string::npos)
      << source.substr(0, 300);
  EXPECT_EQ(source.find("\n#error"), std::string::npos);
}

TEST_F(Png2Rgb565, RefusesBadInputWithItsExitCodeAndOneLine) {
  write_png(at("ok.png"), 2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  write_png(at("wide.png"), 481, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<u8>(481, 0));
  write_png(at("tall.png"), 1, 273, PNG_COLOR_TYPE_GRAY, 8, std::vector<u8>(273, 0));
  std::ofstream(at("text.png")) << "this is not a picture\n";
  const std::string whole = read_text(at("ok.png"));
  std::ofstream(at("cut.png"), std::ios::binary) << whole.substr(0, whole.size() - 20);

  const struct {
    const char* name;
    std::string args;
    int exit;
    const char* says;
  } kCases[] = {
      {"no such file", at("missing.png") + " -n pic", 2, "cannot open"},
      {"not a PNG", at("text.png") + " -n pic", 2, "not a PNG"},
      {"a PNG cut short", at("cut.png") + " -n pic", 2, "broken PNG"},
      {"one column wider than the screen", at("wide.png") + " -n pic", 3, "481 x 1 is larger than the screen"},
      {"one row taller than the screen", at("tall.png") + " -n pic", 3, "1 x 273 is larger than the screen"},
      {"name starting with a digit", at("ok.png") + " -n 9lives", 4, "must start with a letter"},
      {"name with a dash", at("ok.png") + " -n my-pic", 4, "only letters, digits"},
      {"empty name", at("ok.png") + " -n ''", 4, "must start with a letter"},
      {"keyword", at("ok.png") + " -n class", 4, "is a C++ keyword"},
      {"reserved name", at("ok.png") + " -n __pic", 4, "reserved"},
      {"name with a newline, shown escaped", at("ok.png") + " -n \"$(printf 'a\\nb')\"", 4,
       "name 'a\\x0Ab' may hold only letters"},
      {"no name", at("ok.png"), 1, "--name is required; see png2rgb565 --help"},
      {"include that breaks out of its line", at("ok.png") + " -n pic --include \"$(printf 'x.hpp\"\\n#error boom')\"",
       1, "--include 'x.hpp\"\\x0A#error boom' must be one line of printable ASCII"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(at("out.cpp")) << "// the previous output\n";
    const Outcome r = run(c.args + " -o " + at("out.cpp"));
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind("png2rgb565: ", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(read_text(at("out.cpp")), "// the previous output\n") << "left as it was";
  }
}

// The output must be a file of its own: never the input, whatever path names
// it, and never a folder or a device; each is refused before anything is read.
TEST_F(Png2Rgb565, RefusesAnOutputThatIsNotAFileOfItsOwn) {
  write_png(at("in.png"), 2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  fs::create_hard_link(at("in.png"), at("link.png"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  fs::create_directory(dir_ / "folder");
  const std::string input = read_text(at("in.png"));
  const struct {
    const char* name;
    std::string output;
    const char* says;
  } kCases[] = {
      {"the input itself", at("in.png"), "is also an input (the picture"},
      {"the input by another spelling", (dir_ / "." / "in.png").string(), "is also an input"},
      {"a hard link of the input", at("link.png"), "is also an input"},
      {"a named pipe", at("pipe"), "exists and is not a regular file"},
      {"a folder", at("folder"), "is a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(at("in.png") + " -n pic -o " + c.output);
    EXPECT_EQ(r.exit, 5) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(read_text(at("in.png")), input);
    EXPECT_TRUE(fs::is_fifo(at("pipe")));
    EXPECT_TRUE(fs::is_directory(at("folder")));
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().starts_with(".");
  EXPECT_EQ(files, 0u) << "no temporary file left";
}

TEST_F(Png2Rgb565, UnwritableOutputLeavesNothingBehind) {
  write_png(at("ok.png"), 2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  const Outcome r = run(at("ok.png") + " -n pic -o " + at("no/such/folder/out.cpp"));
  EXPECT_EQ(r.exit, 5) << r.output;
  EXPECT_NE(r.output.find("the folder '" + at("no/such/folder") + "' does not exist"), std::string::npos) << r.output;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename() != "ok.png";
  EXPECT_EQ(files, 0u) << "no temporary file left";
}

}  // namespace
