#include "tests/arm/elf_image.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace arm_test {

namespace {

template <typename T>
bool read_at(const std::vector<u8>& bytes, std::size_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));  // the host is little-endian, like the image
  return true;
}

std::string string_at(const std::vector<u8>& bytes, std::size_t table, std::size_t table_size, u32 index) {
  if (index >= table_size || table + table_size > bytes.size()) return {};
  const char* s = reinterpret_cast<const char*>(bytes.data() + table + index);
  return std::string(s, strnlen(s, table_size - index));
}

}  // namespace

std::string ElfImage::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot open " + path;
  bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());

  Elf32_Ehdr header;
  if (!read_at(bytes_, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return path + " is not an ELF file";
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
    return path + " is not a 32-bit little-endian ARM image";
  }
  entry_ = header.e_entry;

  std::vector<Elf32_Shdr> raw(header.e_shnum);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    if (!read_at(bytes_, header.e_shoff + i * std::size_t{header.e_shentsize}, raw[i])) return "truncated section headers";
  }
  if (header.e_shstrndx >= raw.size()) return "no section name table";
  const Elf32_Shdr& names = raw[header.e_shstrndx];
  for (const Elf32_Shdr& s : raw) {
    sections_.push_back({string_at(bytes_, names.sh_offset, names.sh_size, s.sh_name), s.sh_type, s.sh_flags, s.sh_addr, s.sh_size,
                         s.sh_offset});
  }

  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr p;
    if (!read_at(bytes_, header.e_phoff + i * std::size_t{header.e_phentsize}, p)) return "truncated program headers";
    segments_.push_back({p.p_type, p.p_vaddr, p.p_paddr, p.p_memsz});
  }

  for (const Elf32_Shdr& s : raw) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= raw.size()) continue;
    const Elf32_Shdr& strings = raw[s.sh_link];
    for (std::size_t off = s.sh_offset; off + sizeof(Elf32_Sym) <= s.sh_offset + s.sh_size; off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!read_at(bytes_, off, sym)) return "truncated symbol table";
      std::string name = string_at(bytes_, strings.sh_offset, strings.sh_size, sym.st_name);
      if (name.empty()) continue;
      symbols_.emplace_back(std::move(name), ElfSymbol{sym.st_value, sym.st_size, static_cast<u8>(ELF32_ST_TYPE(sym.st_info)),
                                                       static_cast<u8>(ELF32_ST_BIND(sym.st_info)), sym.st_shndx});
    }
  }
  if (symbols_.empty()) return path + " has no symbol table";
  return {};
}

std::optional<ElfSection> ElfImage::section(const std::string& name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  // A global definition wins over a local one of the same name.
  std::optional<ElfSymbol> found;
  for (const auto& [n, s] : symbols_) {
    if (n != name) continue;
    if (!found || s.binding != STB_LOCAL) found = s;
  }
  return found;
}

std::optional<u32> ElfImage::word_at(u32 address) const {
  for (const ElfSection& s : sections_) {
    if (s.type != SHT_PROGBITS || (s.flags & SHF_ALLOC) == 0 || s.size < 4 || address < s.address || address - s.address > s.size - 4) continue;
    u32 word;
    if (read_at(bytes_, s.file_offset + (address - s.address), word)) return word;
  }
  return std::nullopt;
}

}  // namespace arm_test
