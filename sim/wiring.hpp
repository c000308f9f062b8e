// The board's nets: every signal of the SDRAM, the panel, the LED and the
// button on the chip pin it is wired to, and the pin function that carries it
// (an alternate function, or a GPIO output or input).
//
// A device sees a signal only while its pin is configured to carry it. For a
// pin that does not, the device sees whatever level the pin holds (its pull,
// or nothing: low). The models ask here what their lines carry; the firmware
// never does. A spell of a net not carried is reported once, by the model
// that suffers it and with what it suffered.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/board.hpp"

namespace sim {

class Gpio;

enum class Line : u8 {
  sdram_control,  // clock, clock enable, chip select, RAS, CAS, write enable: a command needs all of them
  sdram_address,  // A0..A11, index the address bit
  sdram_bank,     // BA0, BA1, index the bank bit
  sdram_data,     // D0..D15, index the data bit
  sdram_mask,     // NBL0, NBL1, index the byte lane
  lcd_red,        // R0..R7, index the bit of the colour's eight
  lcd_green,
  lcd_blue,
  lcd_timing,    // HSYNC, VSYNC, the pixel clock and data enable
  panel_enable,  // the panel's display enable, a GPIO output
  backlight,     // the backlight enable, a GPIO output
  led,           // a GPIO output
  button,        // a GPIO input
};

struct Net {
  static constexpr u8 output = 0xFE, input = 0xFF;  // `function` of the lines driven or read as GPIO
  const char* signal;
  u8 port;  // 0 = A .. 10 = K
  u8 pin;
  u8 function;  // the alternate function that carries the signal, or output / input
  Line line;
  u8 index;
};

// The table, in order of the lines.
std::span<const Net> board_nets();

class Wiring {
 public:
  explicit Wiring(Board& board);

  bool carried(const Net& net) const { return carried_[slot(net)]; }
  bool level(const Net& net) const { return level_[slot(net)]; }
  // Nets of `line` not carried by their pins now, in table order.
  std::vector<const Net*> uncarried(Line line) const;
  // Bit `index` set for each net of `line` not carried, and the levels their pins hold.
  u32 stuck_mask(Line line) const;
  u32 stuck_levels(Line line) const;
  // Whether every net of the lines from `first` to `last` is carried.
  bool intact(Line first, Line last) const;

  // "PG8 (FMC_SDCLK) is in input mode, not on AF12 (FMC/SDMMC1/OTG_HS)".
  std::string why(const Net& net);
  // Reports `net` with what it does to its device, once per spell of not being carried.
  void report(const Net& net, const std::string& consequence);

  // Called whenever what the nets carry or the levels of those not carried change.
  void on_change(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  static std::size_t slot(const Net& net);
  void refresh(unsigned port);

  Board& board_;
  static constexpr std::size_t net_count = 70;
  std::array<bool, net_count> carried_{}, level_{}, reported_{};
  std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
