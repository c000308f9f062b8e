// A value-change dump of the board's pins (LED, button, display enable,
// backlight) in virtual time, for a waveform viewer.
//
//   sim::Vcd vcd(board);            // records from now on
//   ... run ...
//   vcd.write("out/pins.vcd");      // the dump up to now()
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/board.hpp"
#include "sim/pins.hpp"

namespace sim {

class Vcd {
 public:
  enum class Timescale : u8 { ns, us };

  explicit Vcd(Board& board, Timescale timescale = Timescale::ns);
  ~Vcd();
  Vcd(const Vcd&) = delete;
  Vcd& operator=(const Vcd&) = delete;

  // The dump from the start of recording up to the board's now().
  std::string text() const;
  // Writes text() to a file; an error message on failure.
  std::optional<std::string> write(const std::string& path) const;

  std::size_t changes() const { return changes_.size(); }

 private:
  struct Change {
    Picos at;
    Signal signal;
    bool level;
  };
  u64 units(Picos t) const;

  Board& board_;
  Timescale timescale_;
  Picos start_;
  bool initial_[std::size(kSignals)] = {};
  std::vector<Change> changes_;
  u64 subscription_;
};

}  // namespace sim
