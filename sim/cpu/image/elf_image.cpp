/*
 * Loads a 32-bit ARM ELF file in the constructor and afterwards answers lookups by symbol name or
 * by address. The constructor reads the whole file, checks its header, copies the PT_LOAD
 * segments, then walks the symbol tables into two maps: name to address, and address to name and
 * size. A problem that stops the load is left in error_, so callers test ok() before relying on
 * the contents. The lookups only read the maps and may be called in any order.
 */
#include "elf_image.h"

#include <elf.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {
// Copies with memcpy, so `off` needs no alignment. An object that would run past the end gives
// false and leaves *out untouched.
template <typename T>
bool read_at(const std::vector<uint8_t>& file, uint64_t off, T* out) {
  if (off + sizeof(T) > file.size()) return false;
  std::memcpy(out, file.data() + off, sizeof(T));
  return true;
}
}  // namespace

ElfImage::ElfImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = "cannot open " + path;
    return;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  Elf32_Ehdr eh;
  if (!read_at(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM) {
    error_ = path + " is not a 32-bit little-endian ARM ELF file";
    return;
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    if (!read_at(file, eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize, &ph)) break;
    if (ph.p_type != PT_LOAD) continue;
    // The sum is taken in 64 bits so that a large offset and size cannot wrap round and pass; the
    // iterator range below relies on this check.
    if (ph.p_offset + static_cast<uint64_t>(ph.p_filesz) > file.size()) {
      error_ = path + ": a loadable segment runs past the end of the file";
      return;
    }
    Segment seg{
        ph.p_paddr, ph.p_vaddr, ph.p_memsz,
        std::vector<uint8_t>(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz)};
    segments_.push_back(std::move(seg));
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    if (!read_at(file, eh.e_shoff + static_cast<uint64_t>(i) * eh.e_shentsize, &sh)) break;
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf32_Shdr strtab;
    // A symbol table's sh_link is the section index of its string table.
    if (!read_at(file, eh.e_shoff + static_cast<uint64_t>(sh.sh_link) * eh.e_shentsize, &strtab)) {
      break;
    }
    for (uint64_t off = sh.sh_offset; off + sizeof(Elf32_Sym) <= sh.sh_offset + sh.sh_size;
         off += sizeof(Elf32_Sym)) {
      Elf32_Sym s;
      if (!read_at(file, off, &s)) break;
      const int type = ELF32_ST_TYPE(s.st_info);
      if (s.st_name >= strtab.sh_size || s.st_shndx == SHN_UNDEF) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + s.st_name);
      // Bit 0 of a function's value marks Thumb code and is not part of the address: 0x1235
      // becomes 0x1234.
      const uint32_t addr = type == STT_FUNC ? (s.st_value & ~1U) : s.st_value;
      // Linker-defined symbols (no type) name places; only functions and
      // objects describe addresses.
      if (type == STT_NOTYPE && name[0] != '$') by_name_.emplace(name, addr);
      if (type != STT_FUNC && type != STT_OBJECT) continue;
      // emplace keeps the first entry, so a later symbol of the same name does not replace it.
      by_name_.emplace(name, addr);
      auto [it, fresh] = by_addr_.emplace(addr, Sym{name, s.st_size});
      // Of aliases at one address keep the global, sized one.
      if (!fresh && it->second.size == 0) it->second = Sym{name, s.st_size};
    }
  }
  if (segments_.empty()) error_ = path + " has no loadable segment";
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::describe(uint32_t addr) const {
  // upper_bound gives the first symbol above addr, so the candidate is the one before it.
  auto it = by_addr_.upper_bound(addr);
  if (it == by_addr_.begin()) return "";
  --it;
  const uint32_t off = addr - it->first;
  // A symbol of size 0x10 at 0x1000 holds 0x1000 to 0x100F; one of size 0 matches only its own
  // address.
  if (off >= it->second.size && !(it->second.size == 0 && off == 0)) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%x", off);
  int status = 0;
  // Names that are not mangled C++ make this fail and are used as they stand. The result is
  // malloc'd, hence the free.
  char* plain = abi::__cxa_demangle(it->second.name.c_str(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : it->second.name;
  std::free(plain);
  return name + (off != 0 ? buf : "");
}

std::vector<std::pair<std::string, uint32_t>> ElfImage::symbols_containing(
    const std::string& part) const {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& [name, addr] : by_name_) {
    if (name.find(part) != std::string::npos) out.emplace_back(name, addr);
  }
  return out;
}

}  // namespace sim
