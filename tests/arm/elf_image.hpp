// A small reader of the 32-bit little-endian ARM ELF image: its sections,
// symbols, entry point and the words it holds at a bus address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace arm_test {

struct ElfSection {
  std::string name;
  u32 type;
  u32 flags;
  u32 address;
  u32 size;
  u32 file_offset;
};

struct ElfSymbol {
  u32 value;  // for Thumb functions bit 0 is set, as the ELF for ARM stores it
  u32 size;
  u8 type;    // STT_*
  u8 binding; // STB_*
  u16 section;
};

struct ElfSegment {
  u32 type;
  u32 virtual_address;
  u32 physical_address;  // where the loader puts it: flash for .data's image
  u32 memory_size;
};

class ElfImage {
 public:
  // Empty when the file is a 32-bit little-endian ARM ELF; otherwise what is wrong.
  std::string load(const std::string& path);

  u32 entry() const { return entry_; }
  std::optional<ElfSection> section(const std::string& name) const;
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<std::pair<std::string, ElfSymbol>>& symbols() const { return symbols_; }

  // The word the image holds at a bus address, from the section whose
  // contents cover it; empty if no section with contents does.
  std::optional<u32> word_at(u32 address) const;

 private:
  std::vector<u8> bytes_;
  u32 entry_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSegment> segments_;
  std::vector<std::pair<std::string, ElfSymbol>> symbols_;
};

}  // namespace arm_test
