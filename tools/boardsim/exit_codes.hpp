// boardsim's exit status: a sum of bits, so that no failure hides another.
//   0  the run went as asked
//   1  bad usage or input (nothing ran), or a snapshot differs from its reference
//   2  the firmware broke a hardware rule the board treats as an error (unless --warn-only)
//   4  an output could not be written (or a screenshot was never taken)
//   8  the firmware stopped: main returned, a fault handler, a halt, a stall, a reset, the wall-clock bound
#pragma once

namespace boardsim::exit_code {

inline constexpr int ok = 0;
inline constexpr int input = 1;
inline constexpr int breach = 2;
inline constexpr int output = 4;
inline constexpr int firmware = 8;

}  // namespace boardsim::exit_code
