// Breaches of hardware rules, reported with virtual time, peripheral, register
// and address, so the firmware's author learns what the silicon would have done.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/time.hpp"

namespace sim {

enum class Severity : u8 { warning, error };

enum class Rule : u8 {
  unmapped_address,    // nothing answers at this address
  reserved_register,   // an offset inside a block where no register is
  misaligned_access,   // an access not aligned to its size
  read_only_write,     // a write to a register that ignores writes
  write_only_read,     // a read of a register that reads as zero
  gated_clock,         // an access to a peripheral whose clock is off
  flash_write,         // a plain store into flash
  locked_register,     // a write the hardware ignores in the current state
  stalled_firmware,    // the firmware waits for something that never comes
  configuration,       // a value the hardware does not allow
  wait_states,         // too few flash wait states for HCLK
  region_alignment,    // an MPU region base not aligned to the region's size
  sdram_not_ready,     // an SDRAM access before its bring-up is complete
};

const char* rule_name(Rule rule);

struct Diagnostic {
  Picos time;
  Severity severity;
  Rule rule;
  std::string peripheral;
  std::string reg;
  u32 address;
  std::string message;
};

std::string to_string(const Diagnostic& d);

class Diagnostics {
 public:
  // Every rule is an error unless configured as a warning.
  void set_severity(Rule rule, Severity severity);
  Severity severity(Rule rule) const;

  void report(Picos time, Rule rule, std::string peripheral, std::string reg, u32 address, std::string message);

  const std::vector<Diagnostic>& all() const { return list_; }
  std::size_t count(Severity s) const;
  std::size_t count(Rule r) const;
  void clear() { list_.clear(); }

  // Called for each new diagnostic (a front end prints them as they come).
  std::function<void(const Diagnostic&)> on_report;

 private:
  std::vector<Diagnostic> list_;
  std::vector<Severity> severity_ = std::vector<Severity>(16, Severity::error);
};

}  // namespace sim
