// Runs the firmware compiled for the host against a board model: the
// firmware's main on this thread, its exception handlers called by the board
// when their exceptions are delivered.
#pragma once

#include <string>

#include "sim/board.hpp"

int firmware_main();  // the firmware's main, renamed (C++ linkage) in the host build

namespace sim {

struct RunOutcome {
  std::string reason;  // why the run ended
  Picos time;          // virtual time at the end
};

// Places the firmware's constant tables in the board's flash.
void place_firmware_tables(Board& board);

// Runs the firmware from reset (SystemInit, then main) until virtual time `until` (or until it halts).
// The firmware's static state lives in this process, so run it once per process.
RunOutcome run_firmware(Board& board, Picos until);

}  // namespace sim
