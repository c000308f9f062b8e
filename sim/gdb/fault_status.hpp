// The core's fault status registers in words: what each set bit of CFSR and
// HFSR says happened, and which of MMFAR and BFAR holds the faulting address.
// For fault reports, with or without a debugger.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace sim::gdb {

struct FaultBit {
  const char* name;     // the bit's name in the architecture: "PRECISERR"
  const char* meaning;  // what it says happened: "precise data bus error"
  enum class Names : u8 { nothing, mmfar, bfar } names = Names::nothing;  // the address register it makes valid
};

struct FaultStatus {
  std::vector<FaultBit> bits;  // the set bits of CFSR, then of HFSR, lowest first
  std::optional<u32> mmfar;    // when MMARVALID says MMFAR holds the address
  std::optional<u32> bfar;     // when BFARVALID says BFAR holds the address
};

FaultStatus decode_fault_status(u32 cfsr, u32 hfsr, u32 mmfar, u32 bfar);

// One line: "precise data bus error (PRECISERR), at 0x60000000 (BFAR); a
// configurable fault escalated to a hard fault (FORCED)"; "no fault recorded"
// when nothing is set.
std::string to_string(const FaultStatus& status);

}  // namespace sim::gdb
