// Firmware faults planted in an otherwise correct display bring-up (200 MHz,
// SDRAM, pixel clock, LTDC, layer 2 on its frame buffer in SDRAM): the board
// model catches each one, by a diagnostic or by what the panel shows.
#include <optional>

#include "display_fixture.hpp"

namespace {

using namespace display;

constexpr u32 kFrameBuffer2 = 0xC003'FC00;

u16 pattern(u32 x, u32 y) { return static_cast<u16>((x * 7 + y * 13) ^ (y << 8) ^ 0x8421); }
u32 shown(u16 c) {
  const u32 r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

struct Plant {
  bool touch_sdram_early = false;  // a frame-buffer store before the SDRAM's bring-up
  bool ltdc_before_its_clock = false;
  int length_error = 0;  // CFBLL off by this many bytes
  u32 pitch = 0;         // 0: the right 960
  u32 lines = 0;         // 0: the right 272
  bool reload = true;
};

struct PlantedCase {
  const char* name;
  Plant plant;
  std::optional<sim::Rule> rule;  // the diagnostic that names the fault, if any
  const char* text;
  bool panel_right;  // whether the panel still shows layer 2's frame buffer
};

class PlantedFault : public DisplayTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFault, IsCaught) {
  const Plant& p = GetParam().plant;
  clock_at_200mhz();
  if (p.touch_sdram_early) board.write(kFrameBuffer2, 2, 0);
  sdram_up();
  ASSERT_TRUE(board.fmc().sdram_ready());
  for (u32 y = 0; y < 272; ++y) {
    for (u32 x = 0; x < 480; ++x) poke16(kFrameBuffer2 + 2 * (x + 480 * y), pattern(x, y));
  }
  pixel_clock();
  if (p.ltdc_before_its_clock) wr(lt::sscr, lt::horizontal(lt::sscr).place(40) | lt::vertical(lt::sscr).place(9));
  ltdc_on();
  panel_lines(true, true);
  layer(1, {.buffer = kFrameBuffer2, .pitch = p.pitch, .length_error = p.length_error, .lines = p.lines});
  if (p.reload) reload_now();
  frames(2);

  const PlantedCase& c = GetParam();
  if (c.rule) {
    EXPECT_GE(count(*c.rule), 1u) << all_diagnostics();
    EXPECT_EQ(reported(c.text), 1u) << all_diagnostics();
  } else {
    EXPECT_TRUE(board.diagnostics().all().empty()) << all_diagnostics();
  }
  std::size_t wrong = 0;
  const std::vector<u32>& panel = board.ltdc().frame();
  for (u32 y = 0; y < 272; ++y) {
    for (u32 x = 0; x < 480; ++x) wrong += panel[y * 480 + x] != shown(pattern(x, y));
  }
  EXPECT_EQ(wrong == 0, c.panel_right) << wrong << " pixels differ from the frame buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Display, PlantedFault,
    ::testing::Values(
        PlantedCase{"none", {}, std::nullopt, "", true},
        PlantedCase{"sdram_touched_before_its_bring_up", {.touch_sdram_early = true}, sim::Rule::sdram_not_ready,
                    "SDRAM accessed before its bring-up: the FMC's clock is off", true},
        PlantedCase{"ltdc_touched_with_its_clock_off", {.ltdc_before_its_clock = true}, sim::Rule::gated_clock,
                    "write of 0x00280009 ignored", true},
        PlantedCase{"line_length_one_pixel_short", {.length_error = -2}, sim::Rule::configuration,
                    "line length CFBLL 961 is shorter than the window's 480 pixels x 2 bytes + 3 = 963", false},
        PlantedCase{"line_length_one_pixel_long", {.length_error = 2}, sim::Rule::configuration,
                    "line length CFBLL 965 is longer", true},
        PlantedCase{"line_count_one_short", {.lines = 271}, sim::Rule::configuration, "line count 271 is below", false},
        // The hardware takes any pitch: a wrong one shears the picture, which the panel shows.
        PlantedCase{"pitch_one_pixel_short", {.pitch = 958}, std::nullopt, "", false},
        PlantedCase{"pitch_one_pixel_long", {.pitch = 962}, std::nullopt, "", false},
        // Never reloaded, the layer is never seen: the panel shows the background.
        PlantedCase{"layer_change_without_reload", {.reload = false}, sim::Rule::configuration,
                    "L2WHPCR written at 2.378 ms and not reloaded within a frame", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
