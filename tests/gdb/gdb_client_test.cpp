// Debian's gdb-multiarch as the real client, scripted with -batch, against the
// server on the fake core: the target description's registers, memory, a
// breakpoint, stepi, monitor time, a watchpoint, a fault shown as a signal,
// monitor reset, detach and kill.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/gdb/server.hpp"
#include "tests/gdb/fake_core.hpp"
#include "tests/tools/process.hpp"

namespace {

using gdb_test::Effect;
using gdb_test::kFlash;
using gdb_test::kRam;
using sim::gdb::Server;
using sim::gdb::StopKind;

class GdbClient : public ::testing::Test {
 protected:
  // Runs gdb-multiarch with `commands` after it has connected; returns what it printed.
  std::string gdb(const std::vector<std::string>& commands) {
    std::thread serving([&] {
      if (server.accept(30'000)) end = server.serve(core);
    });
    std::vector<std::string> argv = {"timeout",
                                     "60",
                                     "gdb-multiarch",
                                     "-nx",
                                     "-batch",
                                     "-ex",
                                     "set remotetimeout 10",
                                     "-ex",
                                     "target remote " + server.address()};
    for (const std::string& c : commands) {
      argv.push_back("-ex");
      argv.push_back(c);
    }
    const tools_test::Result r = tools_test::run(argv, scratch.path());
    serving.join();
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out + r.err;
  }

  static void expect_in(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << text;
  }

  gdb_test::FakeCore core;
  Server server{{"127.0.0.1", 0}};
  std::optional<Server::End> end;
  tools_test::Scratch scratch;
};

TEST_F(GdbClient, ShowsTheRegistersAndMemoryBreaksStepsAndWatches) {
  core.set_register(1, 0x1122'3344);
  core.set_register(sim::gdb::reg::d0, 0x4000'0000'3F80'0000);  // s0 = 1.0, s1 = 2.0
  const u32 word = 0xCAFE'F00D;
  core.write_memory(kRam, {reinterpret_cast<const u8*>(&word), 4});
  core.plant(kFlash + 0x300, {.kind = Effect::Kind::store, .address = kRam + 0x10, .value = 42});

  const std::string out = gdb({
      "info registers",
      "info all-registers",
      "p/x $r1",
      "p $s1",
      "x/1xw 0x20000000",
      "break *0x08000100",
      "continue",
      "stepi",
      "p/x $pc",
      "monitor time",
      "monitor time",
      "stepi",
      "monitor time",
      "watch *(int*)0x20000010",
      "continue",
      "detach",
  });
  for (const char* r : {"r0 ", "r12 ", "sp ", "lr ", "pc ", "xpsr ", "msp ", "psp ", "primask ", "basepri ",
                        "faultmask ", "control ", "fpscr ", "d15 ", "s31 "}) {
    expect_in(out, std::string("\n") + r);
  }
  expect_in(out, "$1 = 0x11223344");
  expect_in(out, "$2 = 2");
  expect_in(out, "0x20000000:\t0xcafef00d");
  expect_in(out, "Breakpoint 1, 0x08000100 in ?? ()");
  expect_in(out, "$3 = 0x8000102");
  expect_in(out, "129 cycles\n129 cycles\n130 cycles\n");  // time stands still while halted
  // The core stops before the store; the debugger steps over it and shows the change.
  expect_in(out, "Hardware watchpoint 2: *(int*)0x20000010\n\nOld value = 0\nNew value = 42\n0x08000302 in ?? ()");
  EXPECT_EQ(end, Server::End::detached);
  EXPECT_TRUE(core.detached());
}

TEST_F(GdbClient, ShowsAFaultAsASignalWithItsWords) {
  core.plant(
      kFlash + 0x40,
      {.kind = Effect::Kind::stop, .stop = StopKind::bus_fault, .message = "bus fault: 4-byte read at 0x60000000"});
  const std::string out =
      gdb({"continue", "p/x $pc", "monitor reset", "maintenance flush register-cache", "p/x $pc", "kill"});
  expect_in(out, "bus fault: 4-byte read at 0x60000000\n");
  expect_in(out, "Program received signal SIGBUS, Bus error.");
  expect_in(out, "$1 = 0x8000040");
  expect_in(out, "$2 = 0x8000000");  // the debugger reads the registers anew after the reset
  EXPECT_EQ(end, Server::End::killed);
}

}  // namespace
