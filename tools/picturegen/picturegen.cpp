// picturegen: draws the built-in 480 x 270 test picture and writes it as a PNG.
//
//   picturegen src/assets/breakingbad.png
//
// The PNG is written under a temporary name beside it and renamed, so a
// failed write leaves the old file. Exit status: 0 written; 1 bad usage;
// 4 the picture could not be written.
//
// Everything in it is computed here, so that a wrong pitch, offset, byte order
// or colour channel shows at a glance on the panel:
//   - a one-pixel white border and an L-shaped mark in each corner, each
//     corner its own colour (red top left, green top right, blue bottom left,
//     yellow bottom right): a wrong pitch shears the border, a flip swaps marks;
//   - the board's name and the picture's format in the firmware's own 10 x 15
//     font, enlarged;
//   - ramps of every level of red (32), green (64), blue (32) and grey, each
//     labelled: a swapped channel or byte order shows as the wrong colour;
//   - a zone plate, a one-pixel checker, one-pixel stripes and a fan of thin
//     lines: fine detail that any resampling or lost pixel smears;
//   - a band of smooth hues from white through full colour to black.
// Colours are chosen in RGB565 directly, so the panel shows exactly these pixels.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "src/assets/zr_font_arial_10x15.hpp"
#include "tools/boardsim/outputs.hpp"
#include "tools/boardsim/text.hpp"
#include "tools/picture.hpp"
#include "tools/version.hpp"

namespace {

constexpr unsigned W = 480, H = 270;

constexpr u16 rgb(unsigned r5, unsigned g6, unsigned b5) { return static_cast<u16>(r5 << 11 | g6 << 5 | b5); }
u16 rgbf(double r, double g, double b) {
  const auto q = [](double v, unsigned max) {
    return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * max));
  };
  return rgb(q(r, 31), q(g, 63), q(b, 31));
}

constexpr u16 WHITE = rgb(31, 63, 31), BLACK = 0, NAVY = rgb(2, 4, 8);
constexpr u16 RED = rgb(31, 0, 0), GREEN = rgb(0, 63, 0), BLUE = rgb(0, 0, 31), YELLOW = rgb(31, 63, 0);

// Text in the 10 x 15 font, each font pixel a `scale` x `scale` block; only the glyphs' pixels are drawn.
void text(picture::Image& img, unsigned x, unsigned y, const std::string& s, unsigned scale, u16 color) {
  for (char c : s) {
    const u16* glyph = &Arial_10x15_Table[(static_cast<unsigned>(c) - 32) * 15];
    for (unsigned row = 0; row < 15; ++row) {
      for (unsigned col = 0; col < 10; ++col) {
        if ((glyph[row] >> (15 - col)) & 1) img.fill_rect(x + col * scale, y + row * scale, scale, scale, color);
      }
    }
    x += 10 * scale;
  }
}

void border_and_corners(picture::Image& img) {
  img.fill_rect(0, 0, W, 1, WHITE);
  img.fill_rect(0, H - 1, W, 1, WHITE);
  img.fill_rect(0, 0, 1, H, WHITE);
  img.fill_rect(W - 1, 0, 1, H, WHITE);
  constexpr unsigned L = 18, T = 4, M = 3;  // arm length, thickness, margin inside the border
  const struct {
    unsigned x, y;
    bool right, bottom;
    u16 color;
  } corners[] = {{M, M, false, false, RED},
                 {W - M - L, M, true, false, GREEN},
                 {M, H - M - L, false, true, BLUE},
                 {W - M - L, H - M - L, true, true, YELLOW}};
  for (const auto& c : corners) {
    img.fill_rect(c.x, c.bottom ? c.y + L - T : c.y, L, T, c.color);  // the horizontal arm on the outer edge
    img.fill_rect(c.right ? c.x + L - T : c.x, c.y, T, L, c.color);   // the vertical arm on the outer edge
  }
}

void ramps(picture::Image& img) {
  constexpr unsigned x0 = 44, y0 = 100, bar_h = 16, step = 20;
  const struct {
    const char* label;
    u16 label_color;
    unsigned levels;
    u16 (*level)(unsigned);
  } bars[] = {
      {"R", RED, 32, [](unsigned v) { return rgb(v, 0, 0); }},
      {"G", GREEN, 64, [](unsigned v) { return rgb(0, v, 0); }},
      {"B", rgb(8, 24, 31), 32, [](unsigned v) { return rgb(0, 0, v); }},
      {"W", WHITE, 32, [](unsigned v) { return rgb(v, 2 * v + (v >> 4), v); }},
  };
  for (unsigned k = 0; k < 4; ++k) {
    const auto& b = bars[k];
    const unsigned y = y0 + k * step;
    text(img, 24, y, b.label, 1, b.label_color);
    const unsigned width = 256 / b.levels;  // 8 or 4 pixels a level: 256 in all
    for (unsigned v = 0; v < b.levels; ++v) img.fill_rect(x0 + v * width, y, width, bar_h, b.level(v));
    img.fill_rect(x0 - 1, y - 1, 258, 1, WHITE);  // a hairline frame round each ramp
    img.fill_rect(x0 - 1, y + bar_h, 258, 1, WHITE);
    img.fill_rect(x0 - 1, y, 1, bar_h, WHITE);
    img.fill_rect(x0 + 256, y, 1, bar_h, WHITE);
  }
}

void zone_plate(picture::Image& img, unsigned x0, unsigned y0, unsigned size) {
  const double c = (size - 1) / 2.0;
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      const double dx = x - c, dy = y - c, r2 = dx * dx + dy * dy;
      // The local frequency r / size reaches half a cycle a pixel at the edge.
      const double v = 0.5 + 0.5 * std::cos(std::numbers::pi * r2 / size);
      img.at(x0 + x, y0 + y) = rgbf(v, v, v);
    }
  }
}

void fine_detail(picture::Image& img) {
  // One-pixel checker.
  for (unsigned y = 100; y < 136; ++y) {
    for (unsigned x = 312; x < 336; ++x) img.at(x, y) = ((x + y) & 1) ? WHITE : BLACK;
  }
  // One-pixel columns above one-pixel rows.
  for (unsigned y = 140; y < 176; ++y) {
    for (unsigned x = 312; x < 336; ++x) img.at(x, y) = (y < 158 ? (x & 1) : (y & 1)) ? WHITE : BLACK;
  }
  // A fan of one-pixel lines from the bottom-left corner of its box.
  constexpr unsigned fx = 348, fy = 136, fw = 120, fh = 40;
  img.fill_rect(fx, fy, fw, fh, BLACK);
  for (unsigned k = 0; k <= 16; ++k) {
    const double angle = std::numbers::pi / 2 * k / 16;
    for (double t = 0; t < 200; t += 0.25) {
      const long x = std::lround(t * std::cos(angle)), y = std::lround(t * std::sin(angle));
      if (x >= static_cast<long>(fw) || y >= static_cast<long>(fh)) break;
      img.at(fx + static_cast<unsigned>(x), fy + fh - 1 - static_cast<unsigned>(y)) = WHITE;
    }
  }
}

// Hue across, and down the band: white to full colour to black.
void hue_band(picture::Image& img, unsigned x0, unsigned y0, unsigned w, unsigned h) {
  for (unsigned y = 0; y < h; ++y) {
    const double t = static_cast<double>(y) / (h - 1);
    for (unsigned x = 0; x < w; ++x) {
      const double hue = 6.0 * x / w;
      const double r = std::clamp(std::abs(hue - 3) - 1, 0.0, 1.0);
      const double g = std::clamp(2 - std::abs(hue - 2), 0.0, 1.0);
      const double b = std::clamp(2 - std::abs(hue - 4), 0.0, 1.0);
      const auto shade = [t](double c) { return t < 0.5 ? 1 - (1 - c) * 2 * t : c * (2 - 2 * t); };
      img.at(x0 + x, y0 + y) = rgbf(shade(r), shade(g), shade(b));
    }
  }
}

picture::Image test_picture() {
  picture::Image img(W, H, NAVY);
  text(img, 20, 12, "STM32F746", 3, WHITE);
  text(img, 20, 62, "480 x 270 RGB565", 2, rgb(12, 54, 31));
  zone_plate(img, 348, 8, 120);
  ramps(img);
  fine_detail(img);
  hue_band(img, 26, 186, 428, 56);
  text(img, 60, 248, "2D-DMA test picture: 960 bytes a row", 1, rgb(24, 48, 24));
  border_and_corners(img);
  return img;
}

constexpr int bad_usage = 1, output_failed = 4;

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "picturegen: %s\n", boardsim::printable(line).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  boardsim::remove_temporaries_on_signals();
  CLI::App app{
      "Draws the built-in 480 x 270 test picture and writes it as a PNG.\n"
      "  picturegen src/assets/breakingbad.png",
      "picturegen"};
  app.footer("Exit status: 0 written; 1 bad usage; 4 the picture could not be written (the old file is kept).");
  std::string output;
  app.add_option("output", output, "the PNG to write (not a folder or a device; its folder must exist)")->required();
  app.set_version_flag("--version", tools::version_line("picturegen"), "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help or --version, printed
  } catch (const CLI::ParseError& e) {
    return fail(boardsim::usage_line(e.what(), "picturegen"), bad_usage);
  }
  boardsim::Outputs outputs;
  if (auto error = outputs.add_file(output, "the picture")) return fail(*error, bad_usage);
  const picture::Image img = test_picture();
  if (auto error = boardsim::write_atomically(output, [&](const std::string& temporary) {
        return picture::write_png(temporary, img, picture::smallest_png);
      })) {
    return fail(*error, output_failed);
  }
  return 0;
}
