#include "sim/gdb/target_description.hpp"

#include <array>

namespace sim::gdb {

namespace {

struct Feature {
  const char* name;
  unsigned first, end;  // register numbers [first, end)
};

constexpr Feature kFeatures[] = {
    {"org.gnu.gdb.arm.m-profile", reg::r0, reg::msp},
    {"org.gnu.gdb.arm.m-system", reg::msp, reg::d0},
    {"org.gnu.gdb.arm.vfp", reg::d0, reg::count},
};

constexpr std::array<RegisterInfo, reg::count> make_registers() {
  constexpr const char* kCore[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"};
  constexpr const char* kDoubles[] = {"d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                      "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};
  std::array<RegisterInfo, reg::count> r{};
  for (unsigned i = 0; i < 13; ++i) r[i] = {kCore[i], 32, "uint32", "general"};
  r[reg::sp] = {"sp", 32, "data_ptr", "general"};
  r[reg::lr] = {"lr", 32, "uint32", "general"};
  r[reg::pc] = {"pc", 32, "code_ptr", "general"};
  r[reg::xpsr] = {"xpsr", 32, "uint32", "general"};
  r[reg::msp] = {"msp", 32, "data_ptr", "system"};
  r[reg::psp] = {"psp", 32, "data_ptr", "system"};
  r[reg::primask] = {"primask", 32, "uint32", "system"};
  r[reg::basepri] = {"basepri", 32, "uint32", "system"};
  r[reg::faultmask] = {"faultmask", 32, "uint32", "system"};
  r[reg::control] = {"control", 32, "uint32", "system"};
  for (unsigned i = 0; i < 16; ++i) r[reg::d0 + i] = {kDoubles[i], 64, "ieee_double", "float"};
  r[reg::fpscr] = {"fpscr", 32, "uint32", "float"};
  return r;
}

constexpr std::array<RegisterInfo, reg::count> kRegisters = make_registers();

std::string make_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n";
  for (const Feature& f : kFeatures) {
    x += std::string("  <feature name=\"") + f.name + "\">\n";
    for (unsigned n = f.first; n < f.end; ++n) {
      const RegisterInfo& r = kRegisters[n];
      x += std::string("    <reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" regnum=\"" +
           std::to_string(n) + "\" type=\"" + r.type + "\" group=\"" + r.group + "\"/>\n";
    }
    x += "  </feature>\n";
  }
  x += "</target>\n";
  return x;
}

}  // namespace

std::span<const RegisterInfo> registers() { return kRegisters; }

std::size_t register_bytes() {
  std::size_t n = 0;
  for (const RegisterInfo& r : kRegisters) n += r.bits / 8;
  return n;
}

const std::string& target_xml() {
  static const std::string xml = make_xml();
  return xml;
}

}  // namespace sim::gdb
