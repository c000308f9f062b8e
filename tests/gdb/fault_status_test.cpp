// CFSR and HFSR in words: each bit where the architecture puts it, the
// reserved bits silent, and MMFAR or BFAR given only when marked valid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/fault_status.hpp"

namespace {

using sim::gdb::decode_fault_status;

// The names in the order the decoder gives them. The address arguments are zero because only the
// bits are compared here.
std::vector<std::string> names(u32 cfsr, u32 hfsr) {
  std::vector<std::string> out;
  for (const auto& b : decode_fault_status(cfsr, hfsr, 0, 0).bits) out.emplace_back(b.name);
  return out;
}

// Comparing whole lists catches a surplus or misplaced name as well as a missing one.
TEST(FaultStatus, NamesEachBitAtItsPosition) {
  struct Case {
    const char* name;
    u32 cfsr, hfsr;
    std::vector<std::string> expected;
  };
  // The reserved case sets CFSR bits 2, 6, 14, 20 to 23 and 26 to 31, which are 13 in all, so the
  // all-ones case expects 32 - 13 = 19 names. The last case fixes the order across registers: CFSR
  // names come before HFSR names.
  const Case kCases[] = {
      {"nothing", 0, 0, {}},
      {"instruction access violation", 1u << 0, 0, {"IACCVIOL"}},
      {"precise bus error", 1u << 9, 0, {"PRECISERR"}},
      {"imprecise bus error", 1u << 10, 0, {"IMPRECISERR"}},
      {"undefined instruction", 1u << 16, 0, {"UNDEFINSTR"}},
      {"FPU off", 1u << 19, 0, {"NOCP"}},
      {"division by zero", 1u << 25, 0, {"DIVBYZERO"}},
      {"vector table read", 0, 1u << 1, {"VECTTBL"}},
      {"escalated", 0, 1u << 30, {"FORCED"}},
      {"reserved bits", (1u << 2) | (1u << 6) | (1u << 14) | (0xFu << 20) | (0x3Fu << 26), (1u << 0) | 0x3FFF'FFFC, {}},
      {"every bit of CFSR, in order",
       ~0u,
       0,
       {"IACCVIOL", "DACCVIOL", "MUNSTKERR", "MSTKERR", "MLSPERR", "MMARVALID", "IBUSERR", "PRECISERR", "IMPRECISERR",
        "UNSTKERR", "STKERR", "LSPERR", "BFARVALID", "UNDEFINSTR", "INVSTATE", "INVPC", "NOCP", "UNALIGNED",
        "DIVBYZERO"}},
      {"a configurable fault escalated", 1u << 16, 1u << 30, {"UNDEFINSTR", "FORCED"}},
  };
  for (const Case& c : kCases) {
    // All cases share one expectation, so the trace tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.cfsr, c.hfsr), c.expected);
  }
}

// Both address registers hold distinct nonzero values in every call, so an address taken from the
// wrong register, or given without its valid bit, would show.
TEST(FaultStatus, GivesTheFaultAddressOnlyWhereMarkedValid) {
  constexpr u32 kMmfar = 0xC000'0000, kBfar = 0x6000'0000;
  constexpr u32 kPreciserr = 1u << 9, kBfarvalid = 1u << 15, kDaccviol = 1u << 1, kMmarvalid = 1u << 7;

  // Bits from both registers, so the text must also join the CFSR and HFSR parts with semicolons.
  const auto bus = decode_fault_status(kPreciserr | kBfarvalid, 1u << 30, kMmfar, kBfar);
  EXPECT_EQ(bus.bfar, kBfar);
  EXPECT_EQ(bus.mmfar, std::nullopt);
  EXPECT_EQ(to_string(bus),
            "precise data bus error (PRECISERR); the faulting address is in BFAR, 0x60000000 (BFARVALID); "
            "a configurable fault escalated to a hard fault (FORCED)");

  const auto memory = decode_fault_status(kDaccviol | kMmarvalid, 0, kMmfar, kBfar);
  EXPECT_EQ(memory.mmfar, kMmfar);
  EXPECT_EQ(memory.bfar, std::nullopt);
  // Looks only for the address phrase; the full text is printed if it is absent.
  EXPECT_NE(to_string(memory).find("in MMFAR, 0xC0000000 (MMARVALID)"), std::string::npos) << to_string(memory);

  // The same bus error as above with bit 15 clear: the address passed in must not come back.
  const auto stale = decode_fault_status(kPreciserr, 0, kMmfar, kBfar);
  EXPECT_EQ(stale.bfar, std::nullopt) << "BFAR without BFARVALID holds nothing to go by";
  // With no bits set the text is a fixed phrase, even though both addresses are nonzero.
  EXPECT_EQ(to_string(decode_fault_status(0, 0, kMmfar, kBfar)), "no fault recorded");
}

}  // namespace
