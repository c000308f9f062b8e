// boardsim's JSON summary of the demo, on a good board and with each fault of
// the board's parts: the figures come from the models, not from the firmware.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/types.hpp"
#include "tools/picture.hpp"

#include "tools_fixture.hpp"

namespace tools_test {
namespace {

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  int status;  // exit status of the run
  u32 hclk_hz;
  bool sdram_up;
  u32 pixel_clock_hz;
  bool frames;                                     // the panel showed frames
  const char* error;                               // a diagnostic's message contains this, or nullptr for none at all
  std::vector<std::string> nothing_happened = {};  // the summary's warnings, in order
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kCases[] = {
    {"good board", {}, 0, 200'000'000, true, 9'600'000, true, nullptr},
    // The bring-up gives up on the crystal: 16 MHz, and the SDRAM's refresh count is too slow there.
    {"dead crystal", {"--fault", "crystal"}, 2, 16'000'000, true, 9'600'000, true, "refreshes a row every"},
    {"PLLSAI never locks",
     {"--fault", "pllsai"},
     2,
     200'000'000,
     true,
     0,
     false,
     "LTDCEN set while the controller has no pixel clock",
     {"panel_dark"}},
    {"SDRAM refuses its set-up", {"--fault", "sdram"}, 2, 200'000'000, false, 9'600'000, true, "SDRAM", {"sdram_down"}},
    // Each command waits its 65 s time-out: nothing after the SDRAM's bring-up ever runs.
    {"SDRAM never completes a command",
     {"--fault", "sdram-stall"},
     0,
     200'000'000,
     false,
     0,
     false,
     nullptr,
     {"panel_dark", "sdram_down", "led_still"}},
    // Each transfer waits its 10 ms and is aborted by the next operation: the panel never changes after the fill.
    {"2D-DMA never completes a transfer",
     {"--fault", "dma2d-stall"},
     0,
     200'000'000,
     true,
     9'600'000,
     true,
     nullptr,
     {"dma2d_stalled"}},
};

class DemoSummary : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DemoSummary, ReportsTheModelsFigures) {
  const FaultCase& c = GetParam();
  Scratch dir;
  std::vector<std::string> args = {"run", "--run-for", "2200", "--press", "1500:500", "--json", "s.json", "--quiet"};
  args.insert(args.end(), c.faults.begin(), c.faults.end());
  const Result r = run(command(kBoardsim, args), dir.path());
  ASSERT_EQ(r.status, c.status) << r.err;
  const auto j = nlohmann::json::parse(dir.read("s.json"));

  EXPECT_EQ(j["hclk_hz"], c.hclk_hz);
  EXPECT_EQ(j["pixel_clock_hz"], c.pixel_clock_hz);
  EXPECT_EQ(!j["sdram_up_ms"].is_null(), c.sdram_up);
  EXPECT_EQ(j["frames"].get<u64>() > 0, c.frames);
  EXPECT_EQ(j["seed"], 1);
  std::vector<std::string> nothing;
  for (const auto& w : j["nothing_happened"]) {
    nothing.push_back(w["warning"]);
    EXPECT_EQ(w["at_ms"], 2200.0) << "true to the end";
  }
  EXPECT_EQ(nothing, c.nothing_happened) << j["nothing_happened"].dump(1);
  const bool blinks = std::find(nothing.begin(), nothing.end(), "led_still") == nothing.end();
  if (blinks) {
    EXPECT_GE(j["led"]["changes"].get<u64>(), 19u) << "the LED blinks unless the bring-up never ends";
  }
  if (c.error == nullptr) {
    EXPECT_TRUE(j["diagnostics"].empty()) << j["diagnostics"].dump(1);
  } else {
    bool found = false;
    for (const auto& d : j["diagnostics"])
      found = found || d["message"].get<std::string>().find(c.error) != std::string::npos;
    EXPECT_TRUE(found) << j["diagnostics"].dump(1);
  }
  if (!c.faults.empty()) return;

  // The good board: SDRAM up during start-up, the start screen on the panel
  // before the loop's first LED change, a fill of the blue rectangle, then one
  // copy of the whole built-in picture (or the user's, ZR_PICTURE) per pass
  // while the button is held, each within its bus time.
  const std::optional<picture::Image> built_in = picture::read_png(ZR_PICTURE_PNG);
  ASSERT_TRUE(built_in) << ZR_PICTURE_PNG;
  const u64 pixels = u64{built_in->width} * built_in->height;
  EXPECT_GT(j["sdram_up_ms"].get<double>(), 0.0);
  EXPECT_LT(j["sdram_up_ms"].get<double>(), 10.0);
  EXPECT_LT(j["start_screen_ms"].get<double>(), j["led"]["first_change_ms"].get<double>());
  EXPECT_EQ(j["button"]["presses"], 1);
  const auto& dma2d = j["dma2d"];
  ASSERT_GE(dma2d.size(), 5u);
  EXPECT_EQ(dma2d[0]["kind"], "fill");
  EXPECT_EQ(dma2d[0]["pixels"], 100 * 50);
  for (std::size_t k = 1; k < dma2d.size(); ++k) {
    EXPECT_EQ(dma2d[k]["kind"], "copy") << k;
    EXPECT_EQ(dma2d[k]["pixels"], pixels) << k;
    EXPECT_GE(dma2d[k]["at_ms"].get<double>(), 1500.0) << k;
    // Into a 16-bit SDRAM at 100 MHz a pixel takes at least 10 ns (480 x 270: 1.296 ms); the wait allows 10 ms.
    EXPECT_GE(dma2d[k]["duration_us"].get<double>(), static_cast<double>(pixels) / 100.0) << k;
    EXPECT_LT(dma2d[k]["duration_us"].get<double>(), 10'000.0) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Boardsim, DemoSummary, ::testing::ValuesIn(kCases), zr_test::CaseName());

}  // namespace
}  // namespace tools_test
