// A firmware that stops is not a success: boardsim run on the probe firmware,
// one way of stopping per row, each with its own reason, exit bits that add
// up and never hide one another, and the summary's exit record.
#include <nlohmann/json.hpp>

#include "tools_fixture.hpp"

namespace tools_test {
namespace {

struct EndCase {
  const char* probe;
  std::vector<std::string> args;
  int status;
  const char* reason;   // exit.reason in the JSON summary
  const char* message;  // a part of stderr
};

const EndCase kCases[] = {
    {"runs", {}, 0, "time_limit", ""},
    {"returns", {}, 8, "main_returned", "the firmware stopped (main_returned): main returned at 5."},
    {"hard_fault", {}, 8, "fault_handler", "the core spins for ever in HardFault_Handler at 5."},
    {"spin", {}, 8, "halted", "the core spins for ever in thread mode at 5."},
    {"reset", {}, 8, "reset_requested", "the firmware requested a system reset"},
    // A screenshot still to come does not keep a stalled firmware waiting.
    {"stall", {"--screenshot", "90:late.png"}, 2 | 4 | 8, "stalled", "no event will ever come"},
    {"busy", {"--wall-limit", "1"}, 8, "wall_clock", "the run's wall-clock bound"},
    {"breach", {}, 2, "time_limit", "0x20100000 bus: unmapped address"},
    // Said in the summary: the firmware waits on a tick that stopped.
    {"stuck_tick", {}, 0, "time_limit", ""},
    {"tick_not_counted", {}, 0, "time_limit", ""},
    {"breach", {"--warn-only"}, 0, "time_limit", "0x20100000 bus: unmapped address"},
    {"breach_then_return",
     {"--screenshot", "90:late.png"},
     2 | 4 | 8,
     "main_returned",
     "screenshot late.png at 90 ms not taken: the run ended before it"},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.probe; }

class FirmwareEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(FirmwareEnd, ExitBitsAndReason) {
  const EndCase& c = GetParam();
  Scratch dir;
  // An hour for the busy loop, which the wall-clock bound ends; a stuck tick
  // must last 100 ms to be said; 100 ms for the rest.
  const std::string probe = c.probe;
  const bool stuck = probe == "stuck_tick" || probe == "tick_not_counted";
  const char* run_for = probe == "busy" ? "3600000" : stuck ? "300" : "100";
  std::vector<std::string> args = {"run", "--run-for", run_for, "--json", "s.json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result r = run(command(kProbe, args), dir.path(), {std::string("ZR_PROBE=") + c.probe});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  const auto j = nlohmann::json::parse(dir.read("s.json"));
  EXPECT_EQ(j["exit"]["reason"], c.reason);
  EXPECT_EQ(j["exit"]["status"], c.status);
  if (std::string(c.probe) == "stall") {
    EXPECT_LT(j["exit"]["at_ms"].get<double>(), 1.0);
  }
  if (stuck) {
    ASSERT_FALSE(j["nothing_happened"].empty());
    const auto& w = j["nothing_happened"].back();
    EXPECT_EQ(w["warning"], "stuck");
    EXPECT_NE(w["message"].get<std::string>().find("the firmware was stuck from 5."), std::string::npos) << w;
    EXPECT_GT(w["at_ms"].get<double>(), 290.0);
    EXPECT_NE(r.out.find("warning       the firmware was stuck from 5."), std::string::npos) << r.out;
  }
  if (std::string(c.probe) == "hard_fault") {
    EXPECT_EQ(j["exit"]["handler"], "HardFault_Handler");
    EXPECT_GE(j["exit"]["at_ms"].get<double>(), 5.0);
    EXPECT_LT(j["exit"]["at_ms"].get<double>(), 7.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Boardsim, FirmwareEnd, ::testing::ValuesIn(kCases), [](const auto& info) {
  return std::string(info.param.probe) + "_" + std::to_string(info.index);
});

// A loop that never touches the board cannot be stopped at a bus access: the
// watchdog ends the process after the bound and its grace, with a clear line.
TEST(FirmwareHang, TheWallClockBoundEndsALoopWithNoBusAccess) {
  Scratch dir;
  const Result r =
      run(command(kProbe, {"run", "--wall-limit", "1", "--json", "s.json"}), dir.path(), {"ZR_PROBE=hang"});
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.err.find("ran past the wall-clock bound of 1 s without a bus access or a tick read"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
}

}  // namespace
}  // namespace tools_test
