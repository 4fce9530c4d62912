// What the bench reports about an image at its end: each task's stack
// high-water mark, measured on the image's own task stacks (the kernel fills
// a new stack with 0xA5; the untouched bytes at its bottom are the room that
// was never used), and the C library heap's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ElfImage;
class ImageBackend;

class ImageReport {
 public:
  // Watches task creation on `backend` (set up before the run starts).
  ImageReport(ImageBackend& backend, const ElfImage& image);

  struct TaskStack {
    std::string name;
    uint32_t bottom;     // lowest address
    uint32_t bytes;      // size
    uint32_t untouched;  // bytes at the bottom still holding the fill
  };
  std::vector<TaskStack> stacks();
  struct CHeap {
    uint32_t taken;  // bytes sbrk has handed out
    uint32_t size;   // bytes between the heap's start and its limit
    uint32_t end;    // sbrk's end (the start before the first call)
  };
  // Empty when the image does not show its heap symbols.
  std::optional<CHeap> c_heap();
  // The kernel heap's free bytes; empty when the image does not show them.
  std::optional<uint32_t> kernel_heap_free();
  // "C heap: 1,234 of 6,256 bytes taken by malloc (sbrk end 0x...)"; empty
  // when the image does not show its heap symbols.
  std::string heap();
  // Multi-line report for the bench's end.
  std::string text();

 private:
  struct Pending {
    std::string name;
    uint32_t depth_words;
  };
  ImageBackend& backend_;
  const ElfImage& image_;
  std::vector<Pending> creating_;
  std::vector<TaskStack> tasks_;
};

}  // namespace sim
