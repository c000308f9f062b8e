// Our register-level images on `boardsim run --elf`, run as a user runs
// them: the USART "hello" whose text must appear in the output (the --uart
// file, the summary, the JSON record), its echo of a scenario's input, and
// a block the board does not model, strict and permissive; a timer's
// interrupt and the button's EXTI interrupt driving the LED, the table at
// the boot address without a VTOR write, two threads on the process stack
// with FP registers, the DWT cycle counter and the ITM console, and the
// independent watchdog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/tools/process.hpp"

namespace {

using tools_test::Result;
using tools_test::Scratch;

const std::string kBoardsim = ZR_BOARDSIM;
const std::string kImages = ZR_REGISTER_IMAGES;
constexpr const char* kHello = "hello, board\r\n";

Result boardsim(const Scratch& dir, const std::string& image, std::vector<std::string> args) {
  std::vector<std::string> argv{kBoardsim, "run", "--elf", kImages + "/" + image + ".elf"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tools_test::run(argv, dir.path());
}

TEST(UsartHello, ItsTextAppearsInTheOutput) {
  Scratch dir;
  const Result r = boardsim(dir, "usart_hello", {"--run-for", "20", "--uart", "console.txt", "--json", "s.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("console.txt"), kHello);
  EXPECT_NE(r.out.find("USART1        14 bytes sent: \"hello, board\\x0D\\x0A\", 0 received"), std::string::npos) << r.out;
  const auto j = nlohmann::json::parse(dir.read("s.json"));
  ASSERT_EQ(j["uart"].size(), 1u);
  EXPECT_EQ(j["uart"][0]["name"], "USART1");
  EXPECT_EQ(j["uart"][0]["sent"], kHello);
  EXPECT_EQ(j["uart"][0]["complete"], true);
  EXPECT_EQ(j["exit"]["reason"], "time_limit");
  EXPECT_EQ(j["diagnostic_counts"]["errors"], 0);
  EXPECT_EQ(j["diagnostic_counts"]["warnings"], 0);
}

TEST(UsartHello, ItEchoesWhatAScenarioSendsIt) {
  Scratch dir;
  dir.write("t.scenario", "5 uart USART1 \"ping\\r\\n\"\n20 end\n");
  const Result r = boardsim(dir, "usart_hello", {"--scenario", "t.scenario", "--uart", "console.txt", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("console.txt"), std::string(kHello) + "ping\r\n");
}

TEST(UnmodelledBlock, StrictItIsABusFaultPermissiveItReadsZero) {
  Scratch dir;
  const Result strict = boardsim(dir, "usart_hello_probe", {"--run-for", "20", "--uart", "strict.txt"});
  EXPECT_EQ(strict.status, 2 | 8) << "a broken rule, and the firmware stopped in its fault handler";
  EXPECT_NE(strict.err.find("SPI2: not modelled"), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("HardFault_Handler"), std::string::npos) << strict.err;
  EXPECT_EQ(dir.read("strict.txt"), "");

  const Result permissive =
      boardsim(dir, "usart_hello_probe", {"--run-for", "20", "--permissive", "--uart", "permissive.txt", "--json", "p.json"});
  EXPECT_EQ(permissive.status, 0) << permissive.err;
  EXPECT_EQ(dir.read("permissive.txt"), kHello);
  const auto j = nlohmann::json::parse(dir.read("p.json"));
  ASSERT_EQ(j["diagnostics"].size(), 1u);
  EXPECT_EQ(j["diagnostics"][0]["severity"], "warning");
  EXPECT_EQ(j["diagnostics"][0]["peripheral"], "SPI2");
}

nlohmann::json summary(const Scratch& dir, const std::string& image, std::vector<std::string> args, Result* result = nullptr) {
  args.insert(args.end(), {"--json", "s.json", "--quiet"});
  const Result r = boardsim(dir, image, args);
  if (result != nullptr) *result = r;
  return nlohmann::json::parse(dir.read("s.json"));
}

// TIM2's update every 100 ms toggles the LED: a change each 100 ms, a period
// of 200 ms; the same with the vector table left at the boot address.
TEST(TimerInterrupt, BlinksTheLedAtItsPeriodWithOrWithoutAVtorWrite) {
  for (const char* image : {"timer_blink", "timer_blink_no_vtor"}) {
    SCOPED_TRACE(image);
    Scratch dir;
    Result r;
    const auto j = summary(dir, image, {"--run-for", "1050"}, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(j["led"]["changes"], 10);
    EXPECT_NEAR(j["led"]["first_change_ms"].get<double>(), 100.0, 0.1);
    EXPECT_NEAR(j["led"]["period_ms"].get<double>(), 200.0, 0.01);
    EXPECT_EQ(j["diagnostic_counts"]["errors"], 0);
    EXPECT_EQ(j["diagnostic_counts"]["warnings"], 0);
  }
}

// Each press's rising edge on PI11 raises EXTI15_10, whose handler toggles
// the LED at the press.
TEST(ButtonInterrupt, EachPressTogglesTheLed) {
  Scratch dir;
  Result r;
  const auto j = summary(dir, "button_exti", {"--run-for", "200", "--press", "30:40", "--press", "100:40", "--press", "150:20"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(j["button"]["presses"], 3);
  EXPECT_EQ(j["led"]["changes"], 3);
  EXPECT_NEAR(j["led"]["first_change_ms"].get<double>(), 30.0, 0.1) << "in the handler, not at a later tick";
  EXPECT_EQ(j["led"]["lit_at_end"], true);
}

// PendSV switches two threads on the process stack every millisecond; each
// counts in FP registers and says whether its count survived the switches.
TEST(ProcessStackThreads, SwitchInPendSvWithTheirFpRegistersIntact) {
  Scratch dir;
  Result r;
  const auto j = summary(dir, "tasks", {"--run-for", "40", "--uart", "console.txt"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string console = dir.read("console.txt");
  EXPECT_NE(console.find("A: ok\n"), std::string::npos) << console;
  EXPECT_NE(console.find("B: ok\n"), std::string::npos) << console;
  EXPECT_EQ(j["exit"]["reason"], "time_limit");
}

// The ITM's port 0 goes to the console and the summary's record; the DWT
// cycle counter counts the virtual cycles: 10 ms at 16 MHz.
TEST(ItmAndDwt, TheConsoleLineAndTheCyclesOfTenMilliseconds) {
  Scratch dir;
  Result r;
  const auto j = summary(dir, "itm_dwt", {"--run-for", "30", "--uart", "console.txt"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("console.txt"), "itm: hello\ncycles in 10 ms: 160000\n");
  ASSERT_EQ(j["uart"].size(), 1u);
  EXPECT_EQ(j["uart"][0]["name"], "ITM");
  EXPECT_EQ(j["diagnostic_counts"]["warnings"], 0);
}

// A watchdog that is not refreshed resets the board after its 10 ms; one
// that SysTick refreshes every millisecond never does.
TEST(Watchdog, ResetsTheBoardWhenNotRefreshedAndNotWhenRefreshed) {
  Scratch dir;
  Result r;
  const auto idle = summary(dir, "watchdog", {"--run-for", "100"}, &r);
  EXPECT_EQ(r.status, 8) << "the firmware stopped: a reset";
  EXPECT_EQ(idle["exit"]["reason"], "reset_requested");
  EXPECT_NE(idle["exit"]["message"].get<std::string>().find("independent watchdog"), std::string::npos);
  EXPECT_GT(idle["exit"]["at_ms"].get<double>(), 10.0);
  EXPECT_LT(idle["exit"]["at_ms"].get<double>(), 11.0);

  const auto refreshed = summary(dir, "watchdog_refreshed", {"--run-for", "100"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(refreshed["exit"]["reason"], "time_limit");
}

}  // namespace
