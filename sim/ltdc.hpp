// The LCD-TFT controller (0x40016800) and the board's 480 x 272 panel.
//
// Timing comes from the accumulated timing registers and the pixel clock that
// RCC's PLLSAI actually produces. While the controller runs, one board event
// per frame falls at the start of vertical blanking (the first line after the
// active area): the frame just scanned out is composed from memory
// (background colour, then layer 1, then layer 2, each with its window, pixel
// format, pitch, line length, line count, constant alpha, blending factors and
// default colour), and a reload requested with SRCR.VBR takes effect.
// LIF rises as the scan reaches line LIPOS: an event of its own only while
// LIE is set. Each flag with its IER bit drives an interrupt line: line and
// reload on IRQ 88, FIFO underrun and transfer error on IRQ 89.
//
// Every layer register is shadowed: a write goes to the shadow, a read returns
// the active value, and only a reload (SRCR.IMR at once, SRCR.VBR at the next
// vertical blanking) makes the shadow active. The timing registers, GCR and
// BCCR are not shadowed and act at once.
//
// The panel is dark unless display enable (PI12) and backlight (PK3) are high,
// the pixel clock runs and the controller is enabled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/board.hpp"
#include "sim/peripheral.hpp"

namespace sim {

class Rcc;

class Ltdc : public Peripheral {
 public:
  Ltdc(Board& board, Rcc& rcc);

  static constexpr unsigned panel_width = 480, panel_height = 272;

  // For the run summary.
  u32 pixel_clock_hz() const;  // LCD_CLK from RCC: 0 while PLLSAI is not locked
  u64 frames() const { return frames_; }  // frames scanned out while the panel was lit
  // Frames composed from memory; a frame whose inputs (registers, panel
  // timing, the bytes its layers read) did not change since the last one
  // composed is that frame again, shown without composing it.
  u64 frames_composed() const { return composed_; }
  Picos frame_period() const;             // 0 while no frames are scanned out
  bool scanning() const { return frame_event_ != 0; }
  bool panel_lit() const;
  // Called after each frame the lit panel shows.
  void on_frame(std::function<void()> fn) { frame_listeners_.push_back(std::move(fn)); }

  // The panel now, 0x00RRGGBB, 480 x 272 row-major: the last frame scanned
  // out, or black while the panel is dark.
  const std::vector<u32>& frame() const;

 private:
  struct Timing {
    u32 sscr, bpcr, awcr, twcr;
    bool operator==(const Timing&) const = default;
  };
  static constexpr unsigned layer_words = 0x34 / 4;
  // What a frame's composition reads besides memory.
  struct Inputs {
    u32 active[2][layer_words];
    u32 background;
    Timing timing;
    bool sdram_usable;
    bool operator==(const Inputs&) const = default;
  };

  void define_layer(unsigned index);
  u32 layer_offset(unsigned index, u32 reg) const { return 0x84 + 0x80 * index + reg; }
  u32 active(unsigned index, u32 reg) const { return active_[index][reg / 4]; }
  void reload();
  void update_irq();
  void raise(u32 flags);
  Picos next_line_time() const;
  void arm_line();
  void catch_up_line();
  void line_interrupt_changed();
  Timing timing() const;
  bool timing_valid();
  bool wanted();
  void update();
  void schedule_next();
  void vertical_blanking();
  u32 position() const;  // pixel clocks into the current frame
  struct Layer;
  Layer layer(unsigned index) const;
  Inputs inputs() const;
  bool same_frame() const;
  void compose();
  void check_layer(unsigned index);
  const u8* fetch_line(unsigned index, const Layer& l, u32 cy, u32& fetch);
  bool covers_row(const Layer& l, u32 cy) const;
  void blend_row(const Layer& l, u32* row, const u8* line, u32 fetch);
  const u8* source(u32 address, u32 bytes, std::string& why, unsigned* memory = nullptr) const;

  // Active (reloaded) values of the layer registers, by offset / 4 inside a layer.
  u32 active_[2][layer_words] = {};
  bool checked_[2] = {};         // active set-up checked since its reload
  bool fetch_reported_[2] = {};  // a failed fetch reported since then
  Board::EventId line_event_ = 0;
  Picos line_due_ = ~Picos{0};  // when the scan next reaches line LIPOS

  u32 clock_hz_ = 0;  // the clock and timing the frames are scheduled with
  Timing timing_{};
  Timing reported_timing_{~u32{0}, 0, 0, 0};
  Board::EventId frame_event_ = 0;
  Picos frame_start_ = 0;  // start of frame 0 since the controller (re)started
  u64 frame_index_ = 0;
  u64 frames_ = 0;
  u64 composed_ = 0;

  // The last composition: its inputs, the flags it raised (FUIF, TERRIF),
  // and the write counts of the memories (flash, SRAM, SDRAM) it read.
  bool have_last_ = false;
  Inputs last_inputs_{};
  u32 last_flags_ = 0;
  u32 frame_flags_ = 0;  // raised by the composition in progress
  unsigned last_read_ = 0;  // bit k: memory k was read
  u64 last_writes_[3] = {};

  std::vector<u32> panel_;
  std::vector<u32> dark_;
  std::vector<std::function<void()>> frame_listeners_;
};

}  // namespace sim
