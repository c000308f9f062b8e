#include "sim/gdb/fault_status.hpp"

#include <cstdio>

#include "platform/stm32f746.hpp"

namespace sim::gdb {

namespace {

namespace scb = stm32::scb;

struct Word {
  stm32::Bit bit;
  FaultBit says;
};

// In register order, lowest bit first.
constexpr Word kWords[] = {
    {scb::iaccviol, {"IACCVIOL", "instruction fetch from memory that does not allow execution"}},
    {scb::daccviol, {"DACCVIOL", "data access the memory protection does not allow"}},
    {scb::munstkerr, {"MUNSTKERR", "memory-management fault unstacking the frame of an exception return"}},
    {scb::mstkerr, {"MSTKERR", "memory-management fault stacking the frame of an exception entry"}},
    {scb::mlsperr, {"MLSPERR", "memory-management fault saving the floating-point state lazily"}},
    {scb::mmarvalid, {"MMARVALID", "the faulting address is in MMFAR", FaultBit::Names::mmfar}},
    {scb::ibuserr, {"IBUSERR", "bus error on an instruction fetch"}},
    {scb::preciserr, {"PRECISERR", "precise data bus error"}},
    {scb::impreciserr, {"IMPRECISERR", "imprecise data bus error (a buffered write; the PC is past the store)"}},
    {scb::unstkerr, {"UNSTKERR", "bus error unstacking the frame of an exception return"}},
    {scb::stkerr, {"STKERR", "bus error stacking the frame of an exception entry"}},
    {scb::lsperr, {"LSPERR", "bus error saving the floating-point state lazily"}},
    {scb::bfarvalid, {"BFARVALID", "the faulting address is in BFAR", FaultBit::Names::bfar}},
    {scb::undefinstr, {"UNDEFINSTR", "undefined instruction"}},
    {scb::invstate, {"INVSTATE", "invalid execution state (a branch to an address without the Thumb bit)"}},
    {scb::invpc, {"INVPC", "invalid PC on exception return (a bad EXC_RETURN)"}},
    {scb::nocp, {"NOCP", "coprocessor instruction with the coprocessor off (the FPU not granted in CPACR)"}},
    {scb::unaligned, {"UNALIGNED", "unaligned access while CCR.UNALIGN_TRP is set"}},
    {scb::divbyzero, {"DIVBYZERO", "division by zero while CCR.DIV_0_TRP is set"}},
    {scb::vecttbl, {"VECTTBL", "bus error reading the vector table"}},
    {scb::forced, {"FORCED", "a configurable fault escalated to a hard fault"}},
    {scb::debugevt, {"DEBUGEVT", "a debug event with halting debug off"}},
};

std::string address(u32 a) {
  char s[16];
  std::snprintf(s, sizeof s, ", 0x%08X", a);
  return s;
}

}  // namespace

FaultStatus decode_fault_status(u32 cfsr, u32 hfsr, u32 mmfar, u32 bfar) {
  FaultStatus status;
  for (const Word& w : kWords) {
    const u32 value = w.bit.reg.address() == scb::cfsr.address() ? cfsr : hfsr;
    if ((value & w.bit.mask()) != 0) status.bits.push_back(w.says);
  }
  if (cfsr & scb::mmarvalid.mask()) status.mmfar = mmfar;
  if (cfsr & scb::bfarvalid.mask()) status.bfar = bfar;
  return status;
}

std::string to_string(const FaultStatus& status) {
  if (status.bits.empty()) return "no fault recorded";
  std::string out;
  for (const FaultBit& b : status.bits) {
    if (!out.empty()) out += "; ";
    out += b.meaning;
    if (b.names == FaultBit::Names::mmfar) out += address(*status.mmfar);
    if (b.names == FaultBit::Names::bfar) out += address(*status.bfar);
    out += std::string(" (") + b.name + ")";
  }
  return out;
}

}  // namespace sim::gdb
