// Registers as named, typed facts, and the accesses a driver makes with them.
//
//   namespace rcc { inline constexpr Reg cr{block, 0x00}; inline constexpr Bit hseon{cr, 16}; }
//   bus::set(rcc::hseon);  while (!bus::test(rcc::hserdy)) {}
//
// The accesses and masks are always inlined: with a constant fact each folds
// to a load, a mask and a store, where a call would keep the fact in flash and
// work its mask out at run time (the image optimises for size and would
// otherwise call them).
#pragma once

#include "platform/bus.hpp"

namespace stm32 {

// A peripheral's register block, named by its bus address.
struct Block {
  u32 base;
  constexpr u32 address() const { return base; }
  friend constexpr bool operator==(Block, Block) = default;
};

struct Reg {
  Block block;
  u32 offset;
  constexpr u32 address() const { return block.base + offset; }
};

struct Bit {
  Reg reg;
  u8 pos;
  [[gnu::always_inline]] constexpr u32 mask() const { return u32{1} << pos; }
};

// A field of `width` bits starting at bit `lsb`.
struct Field {
  Reg reg;
  u8 lsb;
  u8 width;
  [[gnu::always_inline]] constexpr u32 mask() const { return (width >= 32 ? ~u32{0} : ((u32{1} << width) - 1)) << lsb; }
  [[gnu::always_inline]] constexpr u32 place(u32 value) const { return (value << lsb) & mask(); }
  [[gnu::always_inline]] constexpr u32 extract(u32 reg_value) const { return (reg_value & mask()) >> lsb; }
};

}  // namespace stm32

namespace bus {

[[gnu::always_inline]] inline u32 read(stm32::Reg r) { return read32(r.address()); }
[[gnu::always_inline]] inline void write(stm32::Reg r, u32 value) { write32(r.address(), value); }

// Read-modify-write of one bit or field; the register's other bits keep their values.
[[gnu::always_inline]] inline void set(stm32::Bit b) { write(b.reg, read(b.reg) | b.mask()); }
[[gnu::always_inline]] inline void clear(stm32::Bit b) { write(b.reg, read(b.reg) & ~b.mask()); }
[[gnu::always_inline]] inline bool test(stm32::Bit b) { return (read(b.reg) & b.mask()) != 0; }
[[gnu::always_inline]] inline u32 get(stm32::Field f) { return f.extract(read(f.reg)); }
[[gnu::always_inline]] inline void put(stm32::Field f, u32 value) {
  write(f.reg, (read(f.reg) & ~f.mask()) | f.place(value));
}

}  // namespace bus
