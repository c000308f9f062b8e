// Our register-level images on `boardsim run --elf`, run as a user runs
// them: the USART "hello" whose text must appear in the output (the --uart
// file, the summary, the JSON record), its echo of a scenario's input, and
// a block the board does not model, strict and permissive.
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

}  // namespace
