#include "sim/memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/board.hpp"

namespace sim {

Memory::Memory(Board& board, std::string name, u32 base, u32 size)
    : Device(std::move(name), base, size), board_(board), now_(board.clock()), bytes_(static_cast<u8*>(std::calloc(size, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

// An access that starts inside the memory but runs past its end.
void Memory::report_overrun(u32 offset, unsigned size, bool write) {
  board_.report(Rule::unmapped_address, name(), "", base() + offset,
                std::to_string(size) + "-byte " + (write ? "write" : "read") + " runs past the end of " + name());
}

// splitmix64: eight bytes a step, the whole memory in a few milliseconds.
void Memory::power_up(u64 seed) {
  u64 state = seed ^ (u64{base()} << 32) ^ size();
  for (u32 at = 0; at < size(); at += 8) {
    u64 z = (state += 0x9E37'79B9'7F4A'7C15);
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EB;
    z ^= z >> 31;
    std::memcpy(&bytes_[at], &z, std::min<u32>(8, size() - at));
  }
  will_write();
}

void Memory::track_writes() {
  if (!tracking()) written_.assign((size() + 63) / 64, 0);
}

void Memory::mark_written(u32 offset, u32 bytes) {
  if (!tracking()) return;
  for (u32 b = offset; b < offset + bytes && b < size(); ++b) written_[b / 64] |= u64{1} << (b % 64);
}

bool Memory::any_written(u32 offset, u32 bytes) const {
  for (u32 b = offset; b < offset + bytes && b < size(); ++b) {
    if (((written_[b / 64] >> (b % 64)) & 1) != 0) return true;
  }
  return false;
}

u16 Memory::pixel(u32 address) const {
  u16 v;
  std::memcpy(&v, &bytes_[address - base()], 2);
  return v;
}

FlashItcm::FlashItcm(Board& board, const Memory& flash, u32 base)
    : Device("FLASH_ITCM", base, flash.size()), board_(board), flash_(flash) {}

u32 FlashItcm::read(u32 offset, unsigned size) {
  if (size <= this->size() - offset) [[likely]] return flash_.read_view(offset, size);
  board_.report(Rule::unmapped_address, name(), "", base() + offset, std::to_string(size) + "-byte read runs past the end of flash");
  return 0;
}

void FlashItcm::write(u32 offset, unsigned, u32 value) {
  board_.report(Rule::flash_write, name(), "", base() + offset,
                "value 0x" + hex(value) + " ignored; the ITCM interface only reads flash");
}

// Tables go above the first 64 KiB, where the image's code and vector table would lie.
Flash::Flash(Board& board, u32 base, u32 size) : Memory(board, "FLASH", base, size), next_(0x1'0000) {}

void Flash::write(u32 offset, unsigned, u32 value) {
  board_.report(Rule::flash_write, name(), "", base() + offset,
                "value 0x" + hex(value) + " ignored; flash is programmed through its interface");
}

u32 Flash::place(const void* table, std::size_t bytes, std::string table_name) {
  const auto* host = static_cast<const u8*>(table);
  for (const auto& p : placed_) {
    if (p.host == host) return p.address;
  }
  if (bytes > size() - next_) {
    board_.report(Rule::configuration, name(), "", base() + next_, "no room for table " + table_name);
    return 0;
  }
  const u32 address = base() + next_;
  will_write();
  std::memcpy(&bytes_[next_], host, bytes);
  placed_.push_back({host, bytes, address, std::move(table_name)});
  next_ += static_cast<u32>((bytes + 7) & ~std::size_t{7});
  return address;
}

u32 Flash::address_of(const void* p) const {
  const auto* host = static_cast<const u8*>(p);
  for (const auto& t : placed_) {
    if (host >= t.host && host < t.host + t.bytes) return t.address + static_cast<u32>(host - t.host);
  }
  return 0;
}

}  // namespace sim
