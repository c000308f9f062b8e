// boardsim loads the window's library (SDL2) and the emulator's (Unicorn) only
// for the runs that use them, finds its parts beside it and where it is
// installed, and says in one line which part it could not have.
#include "tests/support/arm_image.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

const std::string kElf = ZR_ARM_ELF;

// The dynamic loader names every shared object it opens (LD_DEBUG=libs).
bool opened(const Result& r, const std::string& library) {
  return r.err.find("calling init: ") != std::string::npos && r.err.find("/" + library) != std::string::npos;
}

struct LoadCase {
  const char* name;
  std::vector<std::string> args;
  bool window_library, emulator_library;
};

const LoadCase kLoadCases[] = {
    {"run", {"run", "--run-for", "10", "--quiet"}, false, false},
    {"check",
     {"check", "--run-for", "1000", "--expect", "1000:" + kSource + "/docs/start_screen.png", "--quiet"},
     false,
     false},
    {"run --elf", {"run", "--elf", kElf, "--run-for", "10", "--quiet"}, false, true},
    // With no display the window part is loaded, then finds none.
    {"window", {"window", "--run-for", "10"}, true, false},
};

TEST(BoardsimParts, EachRunLoadsTheLibrariesItUses) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const Result r = run(command(kBoardsim, c.args), dir.path(), {"LD_DEBUG=libs", "DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(opened(r, "libc.so.6")) << "no loader trace:\n" << r.err;
    EXPECT_EQ(opened(r, "libSDL2"), c.window_library);
    EXPECT_EQ(opened(r, "libunicorn"), c.emulator_library);
  }
}

// boardsim copied alone into bin/ of a scratch folder, with a part (or none) beside it.
struct MissingCase {
  const char* name;
  std::vector<std::string> args;
  const char* part;      // written beside boardsim as a file that is no shared object, or nullptr
  const char* expected;  // the line on stderr, with {bin} and {lib} for the folders looked in
};

const MissingCase kMissingCases[] = {
    {"emulator part missing",
     {"run", "--elf", kElf, "--run-for", "10"},
     nullptr,
     "boardsim run: --elf needs the part boardsim_emulator.so, which is neither in {bin} nor in {lib}"},
    {"window part missing",
     {"window"},
     nullptr,
     "boardsim window: the window needs the part boardsim_window.so, which is neither in {bin} nor in {lib}"},
    {"emulator part broken",
     {"run", "--elf", kElf, "--run-for", "10"},
     "boardsim_emulator.so",
     "boardsim run: --elf needs {bin}/boardsim_emulator.so, which cannot be loaded: {bin}/boardsim_emulator.so: "},
};

std::string replaced(std::string s, const std::string& key, const std::string& value) {
  for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
    s.replace(at, key.size(), value);
  return s;
}

TEST(BoardsimParts, APartThatCannotBeHadIsOneLineAndExitOne) {
  for (const MissingCase& c : kMissingCases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path bin = fs::canonical(dir.path()) / "bin";
    fs::create_directory(bin);
    fs::copy_file(kBoardsim, bin / "boardsim");
    if (c.part != nullptr) dir.write(std::string("bin/") + c.part, "not a shared object\n");
    const Result r = run(command((bin / "boardsim").string(), c.args), dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
    const std::string expected = replaced(replaced(c.expected, "{bin}", bin.string()), "{lib}",
                                          (bin.parent_path() / "lib" / "boardsim").string());
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  }
}

TEST(BoardsimParts, TheInstalledProgramFindsItsParts) {
  ZR_SKIP_WITHOUT_ARM_IMAGE();
  Scratch dir;
  const Result install = run({ZR_CMAKE, "--install", ZR_BINARY_DIR, "--prefix", dir.path().string()}, dir.path());
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_TRUE(fs::exists(dir / "lib/boardsim/boardsim_window.so"));
  const Result r = run(command((dir / "bin/boardsim").string(), {"run", "--elf", kElf, "--run-for", "50"}), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("run ended     time limit reached at 50.000 ms"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tools_test
