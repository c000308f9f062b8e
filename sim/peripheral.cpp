#include "sim/peripheral.hpp"

#include "sim/board.hpp"

namespace sim {

namespace {
constexpr u32 lane_mask(unsigned size) { return size == 4 ? ~u32{0} : ((u32{1} << (8 * size)) - 1); }
}  // namespace

Peripheral::Peripheral(Board& board, std::string name, u32 base, u32 size)
    : Device(std::move(name), base, size), board_(board) {}

Peripheral::Register& Peripheral::define(u32 offset, const char* name) {
  Register& r = registers_.try_emplace(offset, name).first->second;
  if (offset % 4 == 0) {
    if (offset / 4 >= by_word_.size()) by_word_.resize(offset / 4 + 1, nullptr);
    by_word_[offset / 4] = &r;
  }
  return r;
}

void Peripheral::no_register(u32 offset) const {
  throw std::out_of_range("no register at offset 0x" + hex(offset) + " of " + name());
}

void Peripheral::reset() {
  for (auto& [offset, r] : registers_) r.value_ = r.reset_;
}

void Peripheral::report(Rule rule, u32 offset, std::string message) {
  const Register* r = lookup(offset & ~u32{3});
  board_.report(rule, name(), r == nullptr ? "" : r->name_, base() + offset, std::move(message));
}

u32 Peripheral::peek(u32 offset) {
  Register& r = *defined(offset);
  return r.on_read_ ? r.on_read_() : r.value_;
}

u32 Peripheral::read(u32 offset, unsigned size) {
  if ((offset & (size - 1)) != 0) {
    report(Rule::misaligned_access, offset, std::to_string(size) + "-byte read");
    return 0;
  }
  Register* found = lookup(offset & ~u32{3});
  if (found == nullptr) {
    report(Rule::reserved_register, offset, "read as 0");
    return 0;
  }
  if (!clocked()) {
    report(Rule::gated_clock, offset, "read as 0");
    return 0;
  }
  Register& r = *found;
  if (r.write_only_) return 0;  // reads of action registers give 0 on the chip too
  if (r.varies_with_time_) board_.unsteady_read();
  const u32 shift = 8 * (offset & 3);
  return ((r.on_read_ ? r.on_read_() : r.value_) >> shift) & lane_mask(size);
}

void Peripheral::write(u32 offset, unsigned size, u32 value) {
  if ((offset & (size - 1)) != 0) {
    report(Rule::misaligned_access, offset, std::to_string(size) + "-byte write");
    return;
  }
  Register* found = lookup(offset & ~u32{3});
  if (found == nullptr) {
    report(Rule::reserved_register, offset, "write ignored");
    return;
  }
  if (!clocked()) {
    report(Rule::gated_clock, offset, "write of 0x" + hex(value) + " ignored");
    return;
  }
  Register& r = *found;
  if (r.writable_while_ && !r.writable_while_()) {
    report(Rule::locked_register, offset, std::string("write of 0x") + hex(value) + " ignored: " + r.why_locked_);
    return;
  }
  const u32 shift = 8 * (offset & 3);
  const u32 lanes = lane_mask(size) << shift;
  const u32 v = (value << shift) & lanes;
  if (r.write_only_) {
    if (r.on_write_) r.on_write_(v);
    return;
  }
  if (r.read_only_ == ~u32{0} && !r.filter_) {
    report(Rule::read_only_write, offset, "write of 0x" + hex(value) + " ignored");
    return;
  }
  const u32 writable = lanes & ~r.read_only_;
  const u32 merged = (r.value_ & ~writable) | (v & writable);
  r.value_ = r.filter_ ? r.filter_(r.value_, merged, v) : merged;
  if (r.on_write_) r.on_write_(r.value_);
}

}  // namespace sim
