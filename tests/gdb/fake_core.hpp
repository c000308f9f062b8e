// A stand-in for the emulated core behind the GDB server: 4 KiB of "flash"
// full of 16-bit no-op instructions that the core runs through and wraps
// around, 4 KiB of RAM, and effects planted at chosen instructions (a store,
// a load, a fault, a hardware-rule breach). One instruction is one cycle; the
// cycle count moves only while the core runs. Breakpoints, and watchpoints
// on a planted access, stop the core before the instruction, as the real
// core is to; the instruction the core resumes from does not stop it again.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/gdb/target.hpp"
#include "sim/gdb/target_description.hpp"

namespace gdb_test {

using sim::gdb::BreakpointKind;
using sim::gdb::Resume;
using sim::gdb::Stop;
using sim::gdb::StopKind;
using sim::gdb::WatchKind;

inline constexpr u32 kFlash = 0x0800'0000, kRam = 0x2000'0000, kMemorySize = 0x1000;
inline constexpr u16 kNop = 0xBF00;

// What an instruction does besides moving on.
struct Effect {
  enum class Kind : u8 { store, load, stop } kind = Kind::store;
  u32 address = 0;                      // for store and load
  u32 value = 0;                        // for store: the word written
  StopKind stop = StopKind::bus_fault;  // for stop: taken before the instruction runs
  std::string message{};
};

class FakeCore final : public sim::gdb::Target {
 public:
  FakeCore() { reset(); }

  void plant(u32 pc, Effect effect) { effects_[pc] = std::move(effect); }
  void end_after(u64 cycles) { end_after_ = cycles; }  // the run's end, in cycles
  void set_register(unsigned n, u64 v) { regs_[n] = v; }
  u64 cycles() const { return cycles_; }
  bool detached() const { return detached_; }
  std::size_t points() const { return breakpoints_.size() + watchpoints_.size(); }

  // Instructions per slice of Resume::go.
  static constexpr unsigned slice = 256;
  // Breakpoints and watchpoints the core holds at most.
  static constexpr std::size_t max_points = 16;

  std::optional<u64> read_register(unsigned number) override;
  bool write_register(unsigned number, u64 value) override;
  std::size_t read_memory(u32 address, std::span<u8> bytes) override;
  bool write_memory(u32 address, std::span<const u8> bytes) override;
  bool add_breakpoint(BreakpointKind kind, u32 address) override;
  bool remove_breakpoint(BreakpointKind kind, u32 address) override;
  bool add_watchpoint(WatchKind kind, u32 address, u32 length) override;
  bool remove_watchpoint(WatchKind kind, u32 address, u32 length) override;
  std::optional<Stop> resume(Resume how) override;
  void interrupt() override { interrupt_.store(true); }
  sim::gdb::MonitorReply monitor(std::string_view command) override;
  void detach() override;

 private:
  struct Watch {
    WatchKind kind;
    u32 address, length;
    bool operator==(const Watch&) const = default;
  };
  void reset();
  u8* byte(u32 address);
  std::optional<Stop> execute();  // one instruction
  std::optional<Stop> watched(u32 address, bool write) const;

  std::array<u64, sim::gdb::reg::count> regs_{};
  std::vector<u8> flash_ = std::vector<u8>(kMemorySize), ram_ = std::vector<u8>(kMemorySize);
  std::map<u32, Effect> effects_;
  std::map<u32, BreakpointKind> breakpoints_;
  std::vector<Watch> watchpoints_;
  std::atomic<bool> interrupt_{false};
  bool leaving_ = true;  // the next instruction is the one the core resumes from
  bool detached_ = false;
  u64 cycles_ = 0;
  std::optional<u64> end_after_;
};

}  // namespace gdb_test
