/*
 * Plays a minimal processor for debugger tests. Each resume drives execute, which looks at
 * breakpoints, the cycle limit and planted effects, in that order, before it moves pc on by one
 * instruction. The flag leaving_ ties the calls together: reset and every reported stop set it,
 * and the next execute uses it up, so the core can get away from the place where it stopped.
 */
#include "tests/gdb/fake_core.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gdb_test {

namespace reg = sim::gdb::reg;

// RAM, the cycle count, breakpoints and planted effects survive a reset, so time runs on across
// the monitor command.
void FakeCore::reset() {
  for (u32 a = 0; a < kMemorySize; a += 2) std::memcpy(&flash_[a], &kNop, 2);
  regs_.fill(0);
  regs_[reg::pc] = kFlash;
  // One past the end of RAM, 0x20001000: the stack grows down, so the first push lands inside.
  regs_[reg::sp] = regs_[reg::msp] = kRam + kMemorySize;
  regs_[reg::xpsr] = 1u << 24;  // Thumb
  leaving_ = true;
}

u8* FakeCore::byte(u32 address) {
  // Unsigned subtraction checks both ends at once: 0x07FFFFFF - kFlash wraps to 0xFFFFFFFF, which
  // is not below 0x1000.
  if (address - kFlash < kMemorySize) return &flash_[address - kFlash];
  if (address - kRam < kMemorySize) return &ram_[address - kRam];
  return nullptr;
}

std::optional<u64> FakeCore::read_register(unsigned number) {
  if (number >= regs_.size()) return std::nullopt;
  return regs_[number];
}

bool FakeCore::write_register(unsigned number, u64 value) {
  if (number >= regs_.size()) return false;
  regs_[number] = sim::gdb::registers()[number].bits == 32 ? value & 0xFFFF'FFFF : value;
  return true;
}

// Stops at the first unmapped byte and returns the count so far: 8 bytes from 0x08000FFC give 4.
std::size_t FakeCore::read_memory(u32 address, std::span<u8> bytes) {
  std::size_t n = 0;
  for (; n < bytes.size(); ++n) {
    const u8* b = byte(address + static_cast<u32>(n));
    if (b == nullptr) break;
    bytes[n] = *b;
  }
  return n;
}

bool FakeCore::write_memory(u32 address, std::span<const u8> bytes) {
  // Check the whole range first, so that a refused write changes nothing.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    if (byte(address + static_cast<u32>(n)) == nullptr) return false;
  }
  for (std::size_t n = 0; n < bytes.size(); ++n) *byte(address + static_cast<u32>(n)) = bytes[n];
  return true;
}

bool FakeCore::add_breakpoint(BreakpointKind kind, u32 address) {
  if (points() >= max_points) return false;
  breakpoints_[address] = kind;
  return true;
}

bool FakeCore::remove_breakpoint(BreakpointKind, u32 address) { return breakpoints_.erase(address) == 1; }

bool FakeCore::add_watchpoint(WatchKind kind, u32 address, u32 length) {
  if (points() >= max_points) return false;
  watchpoints_.push_back({kind, address, length});
  return true;
}

bool FakeCore::remove_watchpoint(WatchKind kind, u32 address, u32 length) {
  // Kind, address and length must all match; of duplicates, one goes per call.
  const auto w = std::find(watchpoints_.begin(), watchpoints_.end(), Watch{kind, address, length});
  if (w == watchpoints_.end()) return false;
  watchpoints_.erase(w);
  return true;
}

std::optional<Stop> FakeCore::watched(u32 address, bool write) const {
  for (const Watch& w : watchpoints_) {
    // An access watch matches loads and stores, a write watch stores only, and a read watch loads
    // only.
    const bool kind_matches = w.kind == WatchKind::access || (w.kind == WatchKind::write) == write;
    if (kind_matches && address - w.address < w.length) {
      Stop s{.kind = StopKind::watchpoint};
      s.watch = w.kind;
      s.data_address = address;
      return s;
    }
  }
  return std::nullopt;
}

// A watched access stops the core before the instruction that makes it, as
// the debugger expects of an ARM core: it steps over the access itself.
std::optional<Stop> FakeCore::execute() {
  const u32 pc = static_cast<u32>(regs_[reg::pc]);
  // Cleared on every call, so a breakpoint passed over now stops the core when pc next comes round
  // to it.
  const bool leaving = std::exchange(leaving_, false);
  if (const auto b = breakpoints_.find(pc); b != breakpoints_.end() && !leaving) {
    Stop s{.kind = StopKind::breakpoint};
    s.breakpoint = b->second;
    return s;
  }
  if (end_after_ && cycles_ >= *end_after_) return Stop{.kind = StopKind::ended, .message = "time limit reached"};
  if (const auto e = effects_.find(pc); e != effects_.end()) {
    const Effect& effect = e->second;
    // Ignores leaving: pc has not moved, so resuming here reports the same stop again.
    if (effect.kind == Effect::Kind::stop) return Stop{.kind = effect.stop, .message = effect.message};
    const bool store = effect.kind == Effect::Kind::store;
    if (auto hit = watched(effect.address, store); hit && !leaving) return hit;
    if (store) write_memory(effect.address, {reinterpret_cast<const u8*>(&effect.value), 4});
  }
  // From 0x08000FFE the next pc is 0x08000000.
  regs_[reg::pc] = pc + 2 == kFlash + kMemorySize ? kFlash : pc + 2;  // the end of flash branches back to its start
  regs_[reg::r0] = (regs_[reg::r0] + 1) & 0xFFFF'FFFF;
  ++cycles_;
  return std::nullopt;
}

std::optional<Stop> FakeCore::resume(Resume how) {
  std::optional<Stop> stop;
  if (how == Resume::step) {
    const u64 before = cycles_;
    stop = execute();
    if (!stop && cycles_ != before) stop = Stop{.kind = StopKind::step};
  } else {
    // A slice that ends without a stop returns nullopt and leaves leaving_ false, so a breakpoint
    // on the next slice's first instruction still counts.
    for (unsigned i = 0; i < slice && !stop; ++i) {
      // The exchange takes the request, so it causes one stop; a step leaves it pending for the
      // next go.
      if (interrupt_.exchange(false)) stop = Stop{.kind = StopKind::interrupted};
      if (!stop) stop = execute();
    }
  }
  // Holds for steps too: after stepping onto a breakpoint, the next resume runs that instruction.
  if (stop) leaving_ = true;
  return stop;
}

sim::gdb::MonitorReply FakeCore::monitor(std::string_view command) {
  if (command == "time") return {true, std::to_string(cycles_) + " cycles\n"};
  if (command == "reset") {
    reset();
    return {true, "reset\n"};
  }
  return {false, "unknown monitor command '" + std::string(command) + "'\n"};
}

void FakeCore::detach() {
  breakpoints_.clear();
  watchpoints_.clear();
  detached_ = true;
}

}  // namespace gdb_test
