// The registers of the STM32F746 board's Cortex-M7 as the debugger numbers
// them, and the target description (XML) that tells it their names, sizes
// and groups.
//
//   0-15   r0-r12, sp, lr, pc         org.gnu.gdb.arm.m-profile (an M-profile
//   16     xpsr                        core: exception frames unwind)
//   17-22  msp, psp, primask, basepri, faultmask, control
//                                      org.gnu.gdb.arm.m-system
//   23-38  d0-d15 (64 bits)            org.gnu.gdb.arm.vfp: the debugger shows
//   39     fpscr                       s0-s31 as the halves of d0-d15, as for
//                                      FPv5 single precision with 16 doubles
//
// d<n> holds s<2n> in its low word and s<2n+1> in its high word.
#pragma once

#include <span>
#include <string>

#include "platform/types.hpp"

namespace sim::gdb {

struct RegisterInfo {
  const char* name;
  u8 bits;           // 32 or 64
  const char* type;  // as the description names it
  const char* group;
};

namespace reg {
inline constexpr unsigned r0 = 0, sp = 13, lr = 14, pc = 15, xpsr = 16;
inline constexpr unsigned msp = 17, psp = 18, primask = 19, basepri = 20, faultmask = 21, control = 22;
inline constexpr unsigned d0 = 23, fpscr = 39;
inline constexpr unsigned count = 40;
}  // namespace reg

// Every register, by number.
std::span<const RegisterInfo> registers();
// Bytes of all registers in a `g` packet.
std::size_t register_bytes();

// The whole description, as qXfer:features:read:target.xml serves it.
const std::string& target_xml();

}  // namespace sim::gdb
