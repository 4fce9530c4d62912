// A 32-bit little-endian ARM ELF executable: its loadable segments at their
// load addresses and its symbol table, for the image backend.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ElfImage {
 public:
  struct Segment {
    uint32_t load_addr;  // physical (load) address: where the bytes sit in flash
    uint32_t mem_addr;   // address the code uses
    uint32_t mem_size;
    std::vector<uint8_t> bytes;  // the file's part; the rest reads as 0
  };

  // Reads `path`; on failure error() says why.
  explicit ElfImage(const std::string& path);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::vector<Segment>& segments() const { return segments_; }
  // Address of a function or object symbol (Thumb bit cleared).
  std::optional<uint32_t> symbol(const std::string& name) const;
  // "name+0x12" for the function or object that holds `addr`, or "".
  std::string describe(uint32_t addr) const;
  // Symbols whose name contains `part`.
  std::vector<std::pair<std::string, uint32_t>> symbols_containing(const std::string& part) const;

 private:
  struct Sym {
    std::string name;
    uint32_t size;
  };
  std::string error_;
  std::vector<Segment> segments_;
  std::map<uint32_t, Sym> by_addr_;
  std::map<std::string, uint32_t> by_name_;
};

}  // namespace sim
