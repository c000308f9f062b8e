#include "tools/fontgen/preview.hpp"

#include <algorithm>

namespace fontgen {

namespace {

constexpr u16 WHITE = 0xFFFF, BLACK = 0x0000, GREY = 0xC618, RED = 0xF800, GREEN = 0x07E0;
constexpr unsigned MARGIN = 4, GUTTER = 2, PER_LINE = 16;

void draw_glyph(picture::Image& img, unsigned x, unsigned y, unsigned code, const Font& font, u16 fg, u16 bg) {
  const Layout& l = font.layout;
  for (unsigned row = 0; row < l.height; ++row) {
    for (unsigned col = 0; col < l.width; ++col) {
      if (x + col < img.width && y + row < img.height) img.at(x + col, y + row) = font.pixel(code, col, row) ? fg : bg;
    }
  }
}

void blit(picture::Image& dst, const picture::Image& src, unsigned x, unsigned y) {
  for (unsigned row = 0; row < src.height; ++row) {
    for (unsigned col = 0; col < src.width; ++col) dst.at(x + col, y + row) = src.at(col, row);
  }
}

}  // namespace

std::vector<Sample> demo_samples() {
  return {{"F746 Plaxeru (12.07.2015 / ZR)", RED, BLACK}, {"please press Button...", BLACK, GREEN}};
}

void draw_text(picture::Image& img, unsigned x, unsigned y, const std::string& text, const Font& font, u16 fg, u16 bg) {
  const Layout& l = font.layout;
  for (const char ch : text) {
    const unsigned code = static_cast<unsigned char>(ch);
    if (code >= l.first_code && code < l.first_code + l.count) draw_glyph(img, x, y, code, font, fg, bg);
    x += l.width;
  }
}

Size preview_size(const Font& font, const std::vector<Sample>& samples, unsigned scale) {
  const Layout& l = font.layout;
  const u64 lines = (l.count + PER_LINE - 1) / PER_LINE;
  const u64 sheet_w = u64{PER_LINE} * (l.width + GUTTER) - GUTTER;
  const u64 sheet_h = lines * (l.height + GUTTER) - GUTTER;
  u64 text_w = 0;
  for (const Sample& s : samples) text_w = std::max<u64>(text_w, u64{s.text.size()} * l.width);
  const u64 w = 2 * MARGIN + std::max(sheet_w, text_w);
  const u64 h = 2 * MARGIN + sheet_h + u64{samples.size()} * (l.height + MARGIN);
  const u64 s = std::max(scale, 1u);
  return {w * s, h + h * s};
}

picture::Image preview(const Font& font, const std::vector<Sample>& samples, unsigned scale) {
  const Layout& l = font.layout;
  const unsigned lines = (l.count + PER_LINE - 1) / PER_LINE;
  const unsigned sheet_w = PER_LINE * (l.width + GUTTER) - GUTTER;
  const unsigned sheet_h = lines * (l.height + GUTTER) - GUTTER;
  unsigned text_w = 0;
  for (const Sample& s : samples) text_w = std::max<unsigned>(text_w, static_cast<unsigned>(s.text.size()) * l.width);

  const unsigned w = 2 * MARGIN + std::max(sheet_w, text_w);
  const unsigned h = 2 * MARGIN + sheet_h + static_cast<unsigned>(samples.size()) * (l.height + MARGIN);
  picture::Image small(w, h, WHITE);
  small.fill_rect(MARGIN, MARGIN, sheet_w, sheet_h, GREY);
  for (unsigned g = 0; g < l.count; ++g) {
    const unsigned x = MARGIN + (g % PER_LINE) * (l.width + GUTTER);
    const unsigned y = MARGIN + (g / PER_LINE) * (l.height + GUTTER);
    draw_glyph(small, x, y, l.first_code + g, font, BLACK, WHITE);
  }
  unsigned y = 2 * MARGIN + sheet_h;
  for (const Sample& s : samples) {
    draw_text(small, MARGIN, y, s.text, font, s.fg, s.bg);
    y += l.height + MARGIN;
  }

  scale = std::max(scale, 1u);
  const picture::Image big = picture::enlarged(small, scale);
  picture::Image out(std::max(small.width, big.width), small.height + big.height, WHITE);
  blit(out, small, 0, 0);
  blit(out, big, 0, small.height);
  return out;
}

}  // namespace fontgen
