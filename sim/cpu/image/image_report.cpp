/*
 * Measures stack and heap use by reading the image's own memory. Two hooks set by the constructor
 * work as a pair: the first queues a task's name and depth in creating_, the second takes the
 * newest entry and turns it into a stack range in tasks_. The report methods read target memory
 * when called, so their figures are those of that moment.
 */
#include "image_report.h"

#include <cstdio>

#include "elf_image.h"
#include "image_backend.h"

namespace sim {

namespace {
constexpr uint8_t kStackFill = 0xA5;
constexpr uint32_t kHeapAlign = 8;  // the kernel heap hands out 8-byte aligned blocks
}  // namespace

ImageReport::ImageReport(ImageBackend& backend, const ElfImage& image)
    : backend_(backend), image_(image) {
  const auto create = image.symbol("xTaskGenericCreate");
  const auto init = image.symbol("pxPortInitialiseStack");
  // Without both symbols no hook is set, and stacks() stays empty.
  if (!create || !init) return;
  // xTaskGenericCreate(code, name, depth, ...): the name and depth; then the
  // port's stack set-up gets the aligned top of that stack.
  backend.on_reach(*create, [this](const uint32_t* r) {
    std::string name;
    char c = 0;
    // Copying ends at the terminator, at 32 characters or at the first unreadable byte.
    for (uint32_t p = r[1]; name.size() < 32 && backend_.read_memory(p, &c, 1) && c != 0; ++p) {
      name.push_back(c);
    }
    creating_.push_back(Pending{name, r[2] & 0xFFFF});
  });
  backend.on_reach(*init, [this](const uint32_t* r) {
    if (creating_.empty()) return;
    const Pending p = creating_.back();
    creating_.pop_back();
    // top = (bottom + 4 * (depth - 1)) rounded down to 8, bottom 8-aligned.
    const uint32_t lowest = r[0] - 4 * (p.depth_words - 1);
    // Rounding up undoes the rounding of the top: for bottom 0x10000100 and depth 128, r0 is
    // 0x100002F8, lowest 0x100000FC, and this gives 0x10000100 again.
    const uint32_t bottom = (lowest + kHeapAlign - 1) & ~(kHeapAlign - 1);
    tasks_.push_back(TaskStack{p.name, bottom, 4 * p.depth_words, 0});
  });
}

std::vector<ImageReport::TaskStack> ImageReport::stacks() {
  std::vector<TaskStack> out = tasks_;
  for (TaskStack& t : out) {
    std::vector<uint8_t> bytes(t.bytes);
    // An unreadable stack keeps untouched at 0, so text() shows it as fully used.
    if (!backend_.read_memory(t.bottom, bytes.data(), bytes.size())) continue;
    uint32_t n = 0;
    while (n < t.bytes && bytes[n] == kStackFill) ++n;
    t.untouched = n;
  }
  return out;
}

std::optional<ImageReport::CHeap> ImageReport::c_heap() {
  const auto start = image_.symbol("_pvHeapStart");
  const auto limit = image_.symbol("_pvHeapLimit");
  std::optional<uint32_t> end_var;
  for (const auto& [name, addr] : image_.symbols_containing("heap_end")) end_var = addr;
  if (!start || !limit || !end_var) return std::nullopt;
  uint32_t end = 0;
  backend_.read_memory(*end_var, &end, 4);
  // A zero variable means sbrk has not run yet: nothing taken, and the end is the heap's start.
  return CHeap{end == 0 ? 0 : end - *start, *limit - *start, end == 0 ? *start : end};
}

std::optional<uint32_t> ImageReport::kernel_heap_free() {
  const auto found = image_.symbols_containing("xFreeBytesRemaining");
  uint32_t free_bytes = 0;
  // Several matches would leave the right variable in doubt, so exactly one is accepted.
  if (found.size() != 1 || !backend_.read_memory(found.front().second, &free_bytes, 4)) {
    return std::nullopt;
  }
  return free_bytes;
}

std::string ImageReport::heap() {
  const auto h = c_heap();
  if (!h) return "";
  char buf[160];
  std::snprintf(buf, sizeof buf, "C heap: %u of %u bytes taken from the system (sbrk end 0x%08x)",
                h->taken, h->size, h->end);
  return buf;
}

std::string ImageReport::text() {
  std::string out;
  char buf[160];
  for (const TaskStack& t : stacks()) {
    std::snprintf(buf, sizeof buf,
                  "  stack of task \"%s\": %u of %u bytes used (high-water mark)\n", t.name.c_str(),
                  t.bytes - t.untouched, t.bytes);
    out += buf;
  }
  const std::string h = heap();
  if (!h.empty()) out += "  " + h + "\n";
  return out;
}

}  // namespace sim
