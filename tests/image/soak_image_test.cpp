// The operator script through every mode, run on the target image: checked
// from outside as the host build's soak is (script, log, heartbeat, sensor
// readings), and from inside the image where only it can show them: every
// task's stack high-water mark on its own stack, the kernel heap's free
// bytes and the C library heap's end. Three equal-priority tasks format
// floats at every tick turn; none of that may reach malloc, so the C heap
// taken at start-up is all it ever takes.
//
// IMAGE_SOAK_SECONDS sets the virtual length of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_backend.h"
#include "image_report.h"
#include "soak_harness.h"

#ifndef IMAGE_SOAK_SECONDS
#define IMAGE_SOAK_SECONDS 180
#endif

namespace {

// Room a task's stack keeps at its bottom, never written over the run: a
// quarter of the stack, and never less than 64 bytes (an interrupt's 32-byte
// frame on the task's stack, and a call deeper than any the run took). The
// kernel has no guard region: a path the script misses must still fit.
constexpr uint32_t kMarginPercent = 25;
constexpr uint32_t kMarginMinBytes = 64;

struct Sample {
  double t;
  std::optional<uint32_t> kernel_free;
  std::optional<sim::ImageReport::CHeap> c_heap;
  std::vector<sim::ImageReport::TaskStack> stacks;
};

Sample take(soak::Soak& s, sim::ImageReport& report) {
  return Sample{s.now(), report.kernel_heap_free(), report.c_heap(), report.stacks()};
}

TEST(ImageSoak, TheImageRunsTheScriptWithinItsStacksAndHeaps) {
  soak::Soak s;
  sim::ElfImage elf(TAVREL_IMAGE_DIR "/app/tavrel.elf");
  ASSERT_TRUE(elf.ok()) << elf.error() << ": build the target first (make target)";
  sim::ImageBackend cpu(s.station().board(), elf, &s.station().console());
  sim::ImageReport report(cpu, elf);
  std::string why;
  ASSERT_TRUE(cpu.reset(&why)) << why;

  // Start-up is over once every task runs: the scheduler has been started
  // and the first log entry is on its way well within a second.
  s.run(1.0);
  const Sample start = take(s, report);
  std::vector<Sample> samples;
  const double wall =
      soak::run_script(s, IMAGE_SOAK_SECONDS, [&] { samples.push_back(take(s, report)); });
  ASSERT_FALSE(cpu.fault().has_value()) << cpu.fault()->what;
  soak::check_outside(s, wall);

  ASSERT_TRUE(start.kernel_free.has_value()) << "the image shows no kernel heap";
  ASSERT_TRUE(start.c_heap.has_value()) << "the image shows no C heap";
  ASSERT_GE(start.stacks.size(), 4U) << "the three station tasks and the idle task";
  ASSERT_GE(samples.size(), 2U);
  for (const Sample& x : samples) {
    EXPECT_EQ(x.kernel_free, start.kernel_free) << "kernel heap at " << x.t << " s";
    ASSERT_TRUE(x.c_heap.has_value());
    EXPECT_EQ(x.c_heap->end, start.c_heap->end) << "C heap's end at " << x.t << " s";
  }

  const Sample& end = samples.back();
  ASSERT_EQ(end.stacks.size(), start.stacks.size());
  for (size_t i = 0; i < end.stacks.size(); ++i) {
    const auto& t = end.stacks[i];
    const uint32_t margin = std::max(t.bytes * kMarginPercent / 100, kMarginMinBytes);
    EXPECT_GE(t.untouched, margin) << "task \"" << t.name << "\" used " << t.bytes - t.untouched
                                   << " of " << t.bytes << " bytes";
  }

  std::printf(
      "image soak: kernel heap %u bytes free; C heap %u of %u bytes taken (sbrk end 0x%08x)\n",
      *end.kernel_free, end.c_heap->taken, end.c_heap->size, end.c_heap->end);
  for (size_t i = 0; i < end.stacks.size(); ++i) {
    const auto& t = end.stacks[i];
    std::printf(
        "image soak: stack of \"%s\": %u of %u bytes used (%u at start-up, %u after the first "
        "minute), %u untouched\n",
        t.name.c_str(), t.bytes - t.untouched, t.bytes, t.bytes - start.stacks[i].untouched,
        t.bytes - samples.front().stacks[i].untouched, t.untouched);
  }
}

}  // namespace
