#include "sim/gdb/source_lines.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace sim::gdb {

struct SourceLines::Dwarf {
  int fd = -1;
  ::Dwarf* dwarf = nullptr;
  ~Dwarf() {
    if (dwarf != nullptr) dwarf_end(dwarf);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::string demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return out;
}

// The name of a function's DIE, from its declaration or abstract origin if it has none of its own.
std::string function_name(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, name, &attribute))) return demangled(linkage);
  }
  const char* plain = dwarf_diename(die);
  return plain != nullptr ? plain : "";
}

// The compilation unit whose ranges hold `address`.
bool unit_at(::Dwarf* dwarf, Dwarf_Addr address, Dwarf_Die& unit) {
  Dwarf_Off offset = 0, next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr && dwarf_haspc(&unit, address) == 1) return true;
    offset = next;
  }
  return false;
}

}  // namespace

std::string to_string(const SourceLocation& where) {
  std::string s = where.function.empty() ? std::string("?") : where.function;
  if (!where.file.empty()) s += " at " + where.file + ":" + std::to_string(where.line);
  return s;
}

SourceLines::SourceLines(const std::string& elf_path) : dwarf_(std::make_unique<Dwarf>()) {
  dwarf_->fd = ::open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (dwarf_->fd < 0) {
    error_ = elf_path + " cannot be read";
    return;
  }
  dwarf_->dwarf = dwarf_begin(dwarf_->fd, DWARF_C_READ);
  if (dwarf_->dwarf == nullptr) error_ = elf_path + " has no debug information (" + dwarf_errmsg(-1) + ")";
}

SourceLines::~SourceLines() = default;

std::optional<SourceLocation> SourceLines::at(u32 address) const {
  if (dwarf_->dwarf == nullptr) return std::nullopt;
  const Dwarf_Addr pc = address & ~u32{1};
  Dwarf_Die unit;
  if (!unit_at(dwarf_->dwarf, pc, unit)) return std::nullopt;
  Dwarf_Line* line = dwarf_getsrc_die(&unit, pc);
  if (line == nullptr) return std::nullopt;
  SourceLocation where;
  int number = 0;
  dwarf_lineno(line, &number);
  where.line = static_cast<unsigned>(number);
  if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) where.file = file;

  Dwarf_Die* scopes = nullptr;
  const int n = dwarf_getscopes(&unit, pc, &scopes);
  for (int i = 0; i < n; ++i) {
    const int tag = dwarf_tag(&scopes[i]);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
      where.function = function_name(&scopes[i]);
      break;
    }
  }
  std::free(scopes);
  return where;
}

}  // namespace sim::gdb
