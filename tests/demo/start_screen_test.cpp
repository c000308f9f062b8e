// The start screen the demo composes in layer 2, checked area by area against
// a picture built from the screen's layout: green everywhere, the title's cells
// red on black, the prompt's cells black on green.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/native_runner.hpp"
#include "src/assets/zr_font_arial_10x15.hpp"
#include "src/stm32_zr_lcd_480x272.hpp"
#include "tools/picture.hpp"

namespace {

constexpr u16 GREEN = 0x07E0, RED = 0xF800, BLACK = 0x0000;
constexpr char TITLE[] = "F746 Plaxeru (12.07.2015 / ZR)";
constexpr char PROMPT[] = "please press Button...";

// Cells of 10 x 15 side by side from (x, y), glyph bits in `fg`, the rest in `bg`.
void text(picture::Image& img, unsigned x, unsigned y, const char* s, u16 fg, u16 bg) {
  for (; *s != 0; ++s, x += 10) {
    const u16* glyph = &Arial_10x15_Table[(*s - 32) * 15];
    for (unsigned row = 0; row < 15; ++row) {
      for (unsigned col = 0; col < 10; ++col) img.at(x + col, y + row) = (glyph[row] >> (15 - col)) & 1 ? fg : bg;
    }
  }
}

picture::Image expected_start_screen() {
  picture::Image img(480, 272, GREEN);
  text(img, 10, 20, TITLE, RED, BLACK);
  text(img, 80, 120, PROMPT, BLACK, GREEN);
  return img;
}

// The blue rectangle is drawn by the 2D-DMA engine, which the board does not
// model yet: its area is left out of the comparison.
void mask_rectangle(picture::Image& img) { img.fill_rect(10, 40, 100, 50, 0xFFFF); }

class StartScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    outcome_ = sim::run_firmware(board(), sim::milliseconds(300));
    screen_ = picture::frame_buffer(board(), LCD_FRAME_BUFFER_2);
  }
  static sim::Board& board() {
    static sim::Board b;
    return b;
  }
  static inline sim::RunOutcome outcome_;
  static inline picture::Image screen_;
};

TEST_F(StartScreen, MatchesTheLayoutOutsideTheRectangle) {
  picture::Image expected = expected_start_screen();
  picture::Image actual = screen_;
  mask_rectangle(expected);
  mask_rectangle(actual);
  picture::Image diff;
  const picture::Difference d = picture::compare(expected, actual, &diff);
  if (d.count != 0) {
    (void)picture::write_png("start_screen_actual.png", screen_);
    (void)picture::write_png("start_screen_diff.png", diff);
  }
  EXPECT_EQ(d.count, 0u) << picture::describe(d) << " (run ended: " << outcome_.reason
                         << "; see start_screen_actual.png and start_screen_diff.png in the test's directory)";
}

// The README shows the start screen as the board renders it; keep it true.
TEST_F(StartScreen, DocumentationPictureIsTheCurrentRender) {
  const std::string path = std::string(ZR_SOURCE_DIR) + "/docs/start_screen.png";
  std::string error;
  const std::optional<picture::Image> doc = picture::read_png(path, &error);
  ASSERT_TRUE(doc.has_value()) << error;
  ASSERT_EQ(doc->width, 480u);
  ASSERT_EQ(doc->height, 272u);
  EXPECT_EQ(picture::compare(*doc, screen_).count, 0u)
      << path << " is out of date: render it anew with boardsim run --run-for 300 --screenshot 300:docs/start_screen.png";
}

TEST_F(StartScreen, TitleCellsShowTheirGlyphsOnABlackBand) {
  for (unsigned k = 0; k < std::strlen(TITLE); ++k) {
    unsigned red = 0, other = 0;
    for (unsigned y = 20; y <= 34; ++y) {
      for (unsigned x = 10 + 10 * k; x < 20 + 10 * k; ++x) {
        const u16 c = screen_.at(x, y);
        red += c == RED;
        other += c != RED && c != BLACK;
      }
    }
    EXPECT_EQ(other, 0u) << "cell " << k;
    if (TITLE[k] != ' ') {
      EXPECT_GT(red, 0u) << "cell " << k << " '" << TITLE[k] << "' shows no glyph";
    }
  }
  EXPECT_EQ(screen_.at(9, 20), GREEN);
  EXPECT_EQ(screen_.at(310, 34), GREEN);
  EXPECT_EQ(screen_.at(10, 35), GREEN);
}

TEST_F(StartScreen, PromptIsBlackLettersOnGreen) {
  unsigned black = 0;
  for (unsigned y = 120; y <= 134; ++y) {
    for (unsigned x = 80; x <= 299; ++x) {
      const u16 c = screen_.at(x, y);
      ASSERT_TRUE(c == BLACK || c == GREEN) << "(" << x << ", " << y << ")";
      black += c == BLACK;
    }
  }
  EXPECT_GT(black, 100u);
}

TEST_F(StartScreen, DrawsOnlyIntoLayer2AndBreaksNoHardwareRule) {
  const picture::Image layer1 = picture::frame_buffer(board(), LCD_FRAME_BUFFER_1);
  EXPECT_EQ(picture::compare(picture::Image(480, 272, 0), layer1).count, 0u) << "layer 1 was drawn into";
  EXPECT_EQ(LCD_CurrentLayer, 1u);
  EXPECT_EQ(LCD_CurrentFrameBuffer, LCD_FRAME_BUFFER_2);
  EXPECT_EQ(LCD_DISPLAY_MODE, LANDSCAPE);
  for (const sim::Diagnostic& d : board().diagnostics().all()) ADD_FAILURE() << sim::to_string(d);
}

}  // namespace
