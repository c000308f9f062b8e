// Base of every peripheral model: a declarative register map.
//
//   Gpio::Gpio(Board& b, ...) : Peripheral(b, "GPIOI", 0x4002'2000, 0x400) {
//     define(0x14, "ODR").reset(0).read_only(0xFFFF'0000).on_write([this](u32 v) { ... });
//     define(0x18, "BSRR").write_only().on_write([this](u32 v) { set_reset(v); });
//   }
//
// Each register is declared once with its reset value, its access rules and
// its side effects; a breach of those rules becomes a diagnostic.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "sim/device.hpp"
#include "sim/diagnostics.hpp"

namespace sim {

class Board;

class Peripheral : public Device {
 public:
  Peripheral(Board& board, std::string name, u32 base, u32 size);

  u32 read(u32 offset, unsigned size) override;
  void write(u32 offset, unsigned size, u32 value) override;

  // While `clock_on` is false the peripheral ignores writes and reads as 0,
  // and each access is a diagnostic.
  void gate(std::function<bool()> clock_on) { clock_on_ = std::move(clock_on); }
  bool clocked() const { return !clock_on_ || clock_on_(); }

  // Resets every register to its declared value.
  void reset();

 protected:
  class Register {
   public:
    explicit Register(const char* name) : name_(name) {}

    Register& reset(u32 value) { reset_ = value_ = value; return *this; }
    Register& read_only(u32 bits = ~u32{0}) { read_only_ |= bits; return *this; }
    Register& write_only() { write_only_ = true; return *this; }
    // Computes the value of a read (status derived from the model's state, input pins).
    Register& on_read(std::function<u32()> fn) { on_read_ = std::move(fn); return *this; }
    // The value follows the clock with no event behind it (a count, a scan
    // position), or a read changes it: a loop that polls it is never skipped.
    Register& varies_with_time() { varies_with_time_ = true; return *this; }
    // Runs after a write with the register's new value (for a write-only register, the value written).
    Register& on_write(std::function<void(u32)> fn) { on_write_ = std::move(fn); return *this; }
    // Decides what a write stores: given the current value, the value the
    // ordinary rules would store and the raw bus value (placed in its byte
    // lanes), returns the value to keep. For keys, locks and one-shot bits.
    Register& filter(std::function<u32(u32 current, u32 merged, u32 written)> fn) {
      filter_ = std::move(fn);
      return *this;
    }
    // Writes are ignored, with a diagnostic, while `allowed` is false.
    Register& writable_while(std::function<bool()> allowed, const char* why) {
      writable_while_ = std::move(allowed);
      why_locked_ = why;
      return *this;
    }

    const char* name() const { return name_; }
    u32 value() const { return value_; }
    u32& stored() { return value_; }

   private:
    friend class Peripheral;
    const char* name_;
    u32 reset_ = 0;
    u32 value_ = 0;
    u32 read_only_ = 0;
    bool write_only_ = false;
    bool varies_with_time_ = false;
    std::function<u32()> on_read_;
    std::function<void(u32)> on_write_;
    std::function<u32(u32, u32, u32)> filter_;
    std::function<bool()> writable_while_;
    const char* why_locked_ = "";
  };

  Register& define(u32 offset, const char* name);
  Register& reg(u32 offset) { return *defined(offset); }
  // The register's stored content (no on_read computation).
  u32 held(u32 offset) const { return defined(offset)->value(); }
  // The register's content as the bus would read it, without the rules of a bus access.
  u32 peek(u32 offset);

  void report(Rule rule, u32 offset, std::string message);

  Board& board_;

 private:
  // The register at a word's offset, or null.
  Register* lookup(u32 offset) const { return offset / 4 < by_word_.size() ? by_word_[offset / 4] : nullptr; }
  // Throws std::out_of_range for an offset no register has.
  Register* defined(u32 offset) const {
    Register* r = offset % 4 == 0 ? lookup(offset) : nullptr;
    if (r == nullptr) [[unlikely]] no_register(offset);
    return r;
  }
  [[noreturn, gnu::cold]] void no_register(u32 offset) const;

  std::map<u32, Register> registers_;
  std::vector<Register*> by_word_;  // the registers by offset / 4, for lookups in constant time
  std::function<bool()> clock_on_;
};

}  // namespace sim
