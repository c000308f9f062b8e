// Pictures on the host side: RGB565 frame buffers read from the board model,
// PNG files, and comparisons that point at the first wrong pixel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace sim {
class Board;
}

namespace picture {

// An RGB565 image, row-major.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<u16> pixels;

  Image() = default;
  Image(unsigned w, unsigned h, u16 fill = 0) : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
  u16& at(unsigned x, unsigned y) { return pixels[std::size_t{y} * width + x]; }
  u16 at(unsigned x, unsigned y) const { return pixels[std::size_t{y} * width + x]; }
  void fill_rect(unsigned x, unsigned y, unsigned w, unsigned h, u16 color);
};

// RGB565 to 8-bit channels, replicating the high bits into the low ones.
constexpr u8 red8(u16 c) { return static_cast<u8>(((c >> 11) << 3) | (c >> 13)); }
constexpr u8 green8(u16 c) { return static_cast<u8>((((c >> 5) & 0x3F) << 2) | ((c >> 9) & 0x3)); }
constexpr u8 blue8(u16 c) { return static_cast<u8>(((c & 0x1F) << 3) | ((c >> 2) & 0x7)); }

// A 480 x 272 frame buffer as it lies in the board's memory at `address`.
Image frame_buffer(sim::Board& board, u32 address, unsigned width = 480, unsigned height = 272);

// What the panel shows now: every screenshot the tools write is this.
Image panel(sim::Board& board);

// Each pixel becomes a `scale` x `scale` block (for looking at small text).
Image enlarged(const Image& image, unsigned scale);

// How hard write_png compresses: zlib's level (0 to 9), and whether libpng
// chooses a filter for each row (otherwise every row is stored unfiltered).
struct PngCompression {
  int level;
  bool row_filters;
};
// Screenshots and frames: a quarter of libpng's default time (level 6, row
// filters) for a panel, for files a little larger.
inline constexpr PngCompression fast_png{1, false};
// Committed pictures: the smallest file, and the same bytes every time.
inline constexpr PngCompression smallest_png{9, true};

// Writes an 8-bit RGB PNG; returns an error text, or nothing on success.
std::optional<std::string> write_png(const std::string& path, const Image& image,
                                     PngCompression compression = fast_png);

// The largest side read_png takes unless told otherwise: a screenshot of the
// panel at the largest scale (3840 x 2176) fits.
inline constexpr unsigned max_read_side = 4096;

// Reads a PNG written by write_png (any 8-bit RGB or RGBA PNG) back into RGB565.
// A picture wider or taller than the bounds is refused from its header, before
// any pixel memory is taken.
std::optional<Image> read_png(const std::string& path, std::string* error = nullptr, unsigned max_width = max_read_side,
                              unsigned max_height = max_read_side);

// A pixel of a difference image where the two pictures agree: the colour at a quarter.
constexpr u16 dimmed(u16 c) { return static_cast<u16>((c >> 2) & 0x39E7); }
inline constexpr u16 difference_mark = 0xF81F;  // magenta: the pictures disagree here

// "#RRGGBB (0xCCCC)": an RGB565 colour as 8-bit channels and as stored.
std::string color_name(u16 c);

struct Difference {
  std::size_t count = 0;  // pixels that differ
  unsigned first_x = 0, first_y = 0;
  u16 expected = 0, actual = 0;
};

// Compares two images of one size; the difference image shows matching pixels
// dimmed and wrong ones in magenta (difference_mark).
Difference compare(const Image& expected, const Image& actual, Image* difference = nullptr);

std::string describe(const Difference& d);

}  // namespace picture
