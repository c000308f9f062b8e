#include "sim/diagnostics.hpp"

#include <cstdio>

namespace sim {

const char* rule_name(Rule rule) {
  switch (rule) {
    case Rule::unmapped_address: return "unmapped address";
    case Rule::reserved_register: return "reserved register";
    case Rule::misaligned_access: return "misaligned access";
    case Rule::read_only_write: return "write to read-only register";
    case Rule::write_only_read: return "read of write-only register";
    case Rule::gated_clock: return "peripheral clock off";
    case Rule::flash_write: return "store into flash";
    case Rule::locked_register: return "write ignored in this state";
    case Rule::stalled_firmware: return "firmware stalled";
    case Rule::configuration: return "invalid configuration";
    case Rule::wait_states: return "too few flash wait states";
    case Rule::region_alignment: return "MPU region base not aligned to its size";
    case Rule::sdram_not_ready: return "SDRAM not brought up";
  }
  return "?";
}

std::string to_string(const Diagnostic& d) {
  char head[96];
  std::snprintf(head, sizeof head, "%12.6f ms %-7s 0x%08X ", static_cast<double>(d.time) / static_cast<double>(ps_per_ms),
                d.severity == Severity::error ? "error" : "warning", d.address);
  std::string s = head;
  s += d.peripheral;
  if (!d.reg.empty()) s += "." + d.reg;
  s += ": ";
  s += rule_name(d.rule);
  if (!d.message.empty()) s += ": " + d.message;
  return s;
}

void Diagnostics::set_severity(Rule rule, Severity s) { severity_[static_cast<std::size_t>(rule)] = s; }

Severity Diagnostics::severity(Rule rule) const { return severity_[static_cast<std::size_t>(rule)]; }

void Diagnostics::report(Picos time, Rule rule, std::string peripheral, std::string reg, u32 address,
                         std::string message) {
  list_.push_back({time, severity(rule), rule, std::move(peripheral), std::move(reg), address, std::move(message)});
  if (on_report) on_report(list_.back());
}

std::size_t Diagnostics::count(Severity s) const {
  std::size_t n = 0;
  for (const auto& d : list_) n += d.severity == s;
  return n;
}

std::size_t Diagnostics::count(Rule r) const {
  std::size_t n = 0;
  for (const auto& d : list_) n += d.rule == r;
  return n;
}

}  // namespace sim
