// Where an address of the ARM image is in its source: the function that
// holds it (the innermost one, when the compiler inlined it into another)
// and the file and line, from the image's DWARF debug information, read with
// elfutils' libdw. For fault reports: "in ZR_Font_DrawChar at
// src/stm32_zr_font.cpp:41".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/types.hpp"

namespace sim::gdb {

struct SourceLocation {
  std::string function;  // demangled; empty when no function's range holds the address
  std::string file;      // as the compiler recorded it (an absolute path, as a rule)
  unsigned line = 0;
};

std::string to_string(const SourceLocation& where);  // "ZR_Font_DrawChar at /src/stm32_zr_font.cpp:41"

class SourceLines {
 public:
  // Reads the image's debug information; error() says why there is none.
  explicit SourceLines(const std::string& elf_path);
  ~SourceLines();
  SourceLines(const SourceLines&) = delete;
  SourceLines& operator=(const SourceLines&) = delete;

  const std::string& error() const { return error_; }  // empty when the image has line information

  // The source of the instruction at `address` (the Thumb bit is ignored);
  // none where the line information says nothing.
  std::optional<SourceLocation> at(u32 address) const;

 private:
  struct Dwarf;
  std::unique_ptr<Dwarf> dwarf_;
  std::string error_;
};

}  // namespace sim::gdb
