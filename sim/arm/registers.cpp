#include "sim/arm/registers.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "sim/arm/core.hpp"

namespace sim::arm {

namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw EmulatorError(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

bool Registers::deferred(int id) {
  return (id >= UC_ARM_REG_R0 && id <= UC_ARM_REG_R12) || id == UC_ARM_REG_SP || id == UC_ARM_REG_LR ||
         id == UC_ARM_REG_PC || (id >= UC_ARM_REG_S0 && id <= UC_ARM_REG_S31);
}

u32 Registers::read(int id) {
  if (running_ || id < 0 || id >= kIds) {
    alignas(16) std::array<u8, 16> wide{};
    ++calls_;
    check(uc_reg_read(uc_, id, wide.data()), "read a register");
    u32 v = 0;
    std::memcpy(&v, wide.data(), 4);
    return v;
  }
  if (!has(valid_, id)) {
    if (!deferred(id)) flush();  // a D register reads its S registers
    // Room for the widest register (a Q register); its low word is kept.
    alignas(16) std::array<u8, 16> wide{};
    ++calls_;
    check(uc_reg_read(uc_, id, wide.data()), "read a register");
    std::memcpy(&values_[id], wide.data(), 4);
    set(valid_, id);
  }
  return values_[id];
}

void Registers::write(int id, u32 value) {
  if (running_ || id < 0 || id >= kIds) return write_now(id, value);
  if (deferred(id)) {
    values_[id] = value;
    set(valid_, id);
    set(dirty_, id);
    any_dirty_ = true;
    return;
  }
  // It may change what others read: the writes before it first, everything read again after it.
  flush();
  write_now(id, value);
  valid_ = {};
}

void Registers::write_now(int id, u32 value) {
  // A wider register (a D register) takes the value zero-extended.
  alignas(16) std::array<u8, 16> wide{};
  std::memcpy(wide.data(), &value, 4);
  ++calls_;
  check(uc_reg_write(uc_, id, wide.data()), "write a register");
}

void Registers::flush() {
  if (!any_dirty_) return;
  int ids[kIds];
  void* from[kIds];
  int n = 0;
  for (std::size_t w = 0; w < dirty_.size(); ++w) {
    for (std::uint64_t bits = dirty_[w]; bits != 0; bits &= bits - 1) {
      const int id = static_cast<int>(64 * w) + std::countr_zero(bits);
      ids[n] = id;
      from[n] = &values_[id];
      ++n;
    }
  }
  dirty_ = {};
  any_dirty_ = false;
  ++calls_;
  check(uc_reg_write_batch(uc_, ids, from, n), "write the registers");
}

void Registers::starting() {
  flush();
  running_ = true;
}

void Registers::stopped() {
  running_ = false;
  valid_ = {};
}

}  // namespace sim::arm
