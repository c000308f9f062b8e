// boardsim window with the ARM image under the debugger, under Xvfb (this
// program runs inside xvfb-run): Debian's gdb-multiarch attaches, breaks at
// a named function with the window up, goes on, and kills the run, which
// ends with its summary.
#include <chrono>
#include <regex>
#include <thread>

#include "tests/support/arm_image.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

TEST(WindowGdb, BreaksAtANamedFunctionContinuesAndIsKilled) {
  ZR_SKIP_WITHOUT_ARM_IMAGE();
  Scratch dir;
  // SDL's video libraries keep allocations LeakSanitizer cannot attribute (see window_test.cpp).
  const int pid =
      spawn(command(kBoardsim, {"window", "--scale", "1", "--elf", ZR_ARM_ELF, "--gdb", "0", "--run-for", "60000"}),
            dir.path(), dir / "out.txt", dir / "err.txt", {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_GT(pid, 0);
  std::string port;
  const std::regex serving("on 127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 500 && port.empty(); ++i) {
    std::smatch m;
    const std::string err = dir.read("err.txt");
    if (std::regex_search(err, m, serving)) {
      port = m[1];
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_FALSE(port.empty()) << dir.read("err.txt");

  const Result gdb = run({"timeout",       "60",
                          "gdb-multiarch", "-nx",
                          "-batch",        ZR_ARM_ELF,
                          "-ex",           "set remotetimeout 10",
                          "-ex",           "target remote 127.0.0.1:" + port,
                          "-ex",           "break ZR_Font_DrawString",
                          "-ex",           "continue",
                          "-ex",           "bt",
                          "-ex",           "shell xdotool search --onlyvisible --name boardsim && echo window-shown",
                          "-ex",           "delete",
                          "-ex",           "break ZR_Led_Toggle",
                          "-ex",           "continue",  // through the main loop's first delay
                          "-ex",           "kill"},
                         dir.path());
  EXPECT_EQ(gdb.status, 0) << gdb.err;
  const std::string session = gdb.out + gdb.err;
  EXPECT_NE(session.find("Breakpoint 1, ZR_Font_DrawString (x=x@entry=10, y=y@entry=20, "), std::string::npos)
      << session;
  EXPECT_NE(session.find(" in main () at "), std::string::npos) << session;
  EXPECT_NE(session.find("window-shown"), std::string::npos)
      << "the window is up while the core is halted: " << session;
  EXPECT_NE(session.find("Breakpoint 2, ZR_Led_Toggle ("), std::string::npos) << session;
  EXPECT_NE(session.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << session;

  EXPECT_EQ(finish(pid), 8) << dir.read("err.txt");  // ended before its end
  const std::string out = dir.read("out.txt");
  EXPECT_EQ(out.rfind("run ended     the debugger ended the run at ", 0), 0u) << out;
  EXPECT_NE(dir.read("err.txt").find("gdb: debugger attached from 127.0.0.1:"), std::string::npos)
      << dir.read("err.txt");
}

}  // namespace
}  // namespace tools_test
