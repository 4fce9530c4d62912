// The station image (build/target/app/tavrel.elf) run by the bench on the
// simulated board: from reset to the main menu, PID control, the debug
// console with and without a debugger, and the faults only the image can
// have, each with the bench's report and exit status.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

using benchtest::fs::path;

const path kImages = TAVREL_IMAGE_DIR;

path image(const std::string& name) {
  return name == "tavrel" ? kImages / "app/tavrel.elf"
                          : kImages / "tests/image/faults" / (name + ".elf");
}

std::string session(const std::string& name) {
  return (benchtest::source_dir() / "tests/image/sessions" / name).string();
}

// Lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

class Image : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(benchtest::fs::exists(image("tavrel")))
        << image("tavrel") << " is missing: build the target first (make target)";
    dir_ = benchtest::temp_dir();
  }
  void TearDown() override { benchtest::fs::remove_all(dir_); }
  benchtest::Result run(const std::string& elf, std::vector<std::string> args) {
    args.insert(args.begin(), {"--image", elf, "--fast", "--uart", "0=file:uart0.txt"});
    return benchtest::run_bench(dir_, args);
  }
  path dir_;
};

TEST_F(Image, BootsToTheMainMenuWithLogPlotAndBothSensorsFound) {
  const auto r = run(image("tavrel"), {"--for", "10", "--input", session("boot.keys")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quit in "), std::string::npos) << r.err;
  const std::string console = benchtest::read_file(dir_ / "console.txt");
  EXPECT_EQ(lines_with(console, "found: 0x").size(), 2U) << console;
  // The report of the image's own stacks and heap.
  for (const char* task : {"Menu Principal", "Adquisicion Datos", "Log sistema", "IDLE"}) {
    EXPECT_NE(r.err.find(std::string("stack of task \"") + task + "\": "), std::string::npos)
        << r.err;
  }
  EXPECT_NE(r.err.find("C heap: "), std::string::npos) << r.err;
}

// The duty on the PID screen ("\e[13;58H" and three characters) over the run.
std::vector<int> duties(const std::string& screen) {
  std::vector<int> out;
  const std::string at = "\x1b[13;58H";
  for (size_t p = screen.find(at); p != std::string::npos; p = screen.find(at, p + 1)) {
    if (p + at.size() + 3 <= screen.size())
      out.push_back(std::stoi(screen.substr(p + at.size(), 3)));
  }
  return out;
}

TEST_F(Image, PidControlRaisesTheDutyOnePercentAtATimeAndTheHeartbeatsCount) {
  const auto r = run(image("tavrel"), {"--for", "150", "--input", session("pid.keys")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int> d = duties(benchtest::read_file(dir_ / "uart0.txt"));
  ASSERT_GT(d.size(), 20U);
  EXPECT_EQ(d.front(), 0);
  for (size_t i = 1; i < d.size(); ++i) {
    EXPECT_LE(d[i] - d[i - 1], 1) << "step " << i;
    EXPECT_GE(d[i] - d[i - 1], 0) << "step " << i;
  }
  EXPECT_GT(d.back(), 10);
  // Heartbeats numbered 1..N with no gap, about a second apart.
  const std::vector<std::string> beats =
      lines_with(benchtest::read_file(dir_ / "log.txt"), "Log Uart2 @19200 #: ");
  ASSERT_GT(beats.size(), 140U);
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_NE(beats[i].find("#: " + std::to_string(i + 1) + ","), std::string::npos) << beats[i];
  }
  EXPECT_EQ(lines_with(benchtest::read_file(dir_ / "console.txt"), "found: 0x").size(), 2U);
}

TEST_F(Image, WithoutADebuggerTheConsoleStaysSilentAndTheStationRunsOn) {
  const auto r =
      run(image("tavrel"), {"--no-debugger", "--for", "10", "--input", session("boot.keys")});
  // boot.keys waits for the console first: that check fails, the rest ran.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("boot.keys:3: expect console \"found: 0x\" within 3"), std::string::npos)
      << r.err;
  EXPECT_EQ(benchtest::read_file(dir_ / "console.txt"), "");
  // PID control for 150 s. This run once met a TIMER1 interrupt inside an IT
  // block at 100.6 s, whose handler then ran under the IT condition.
  const auto again =
      run(image("tavrel"), {"--no-debugger", "--for", "150", "--input", session("pid.keys")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("(--for 150 reached)"), std::string::npos) << again.err;
  EXPECT_EQ(benchtest::read_file(dir_ / "console.txt"), "");
  EXPECT_GT(lines_with(benchtest::read_file(dir_ / "log.txt"), "Log Uart2 @19200 #: ").size(),
            150U);
}

// A copy of the image whose vector word 7 no longer makes the sum zero.
path with_bad_checksum(const path& from, const path& dir) {
  std::string elf = benchtest::read_file(from);
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
    if (ph.p_type == PT_LOAD && ph.p_paddr == 0 && ph.p_filesz >= 32) elf[ph.p_offset + 28] ^= 1;
  }
  const path to = dir / "bad-checksum.elf";
  benchtest::write_file(to, elf);
  return to;
}

struct FaultCase {
  const char* name;
  const char* elf;  // image name, or "bad-checksum"
  int status;
  std::vector<std::string> err;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ImageFault, EndsTheRunWithItsReport) {
  const FaultCase& c = GetParam();
  const path dir = benchtest::temp_dir();
  const path elf =
      std::string(c.elf) == "bad-checksum" ? with_bad_checksum(image("tavrel"), dir) : image(c.elf);
  ASSERT_TRUE(benchtest::fs::exists(elf)) << elf << ": build the target first (make target)";
  const auto r = benchtest::run_bench(
      dir, {"--image", elf.string(), "--fast", "--for", "20", "--uart", "0=null"});
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& e : c.err)
    EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
  benchtest::fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ImageFault,
    testing::Values(
        FaultCase{"BadChecksumStaysInTheBootLoader",
                  "bad-checksum",
                  2,
                  {"the vector table's first eight words sum to 0x00000001, not 0: the boot ROM "
                   "does not start the image"}},
        FaultCase{"StrayWriteIsABusFault",
                  "tavrel_stray",
                  1,
                  {"stopped at 1.", "(the image's core stopped)",
                   "the core entered HardFault (bus fault: write of 0xdeadbeef (4 bytes) to "
                   "0x30000000)",
                   "stacked pc 0x", "stray_writer(void*)+0x"}},
        FaultCase{"TooSmallAStackIsSpentAndCorruptsTheKernel",
                  "tavrel_small_stack",
                  1,
                  {"stack of task \"Log sistema\": 256 of 256 bytes used (high-water mark)",
                   "the core entered HardFault ("}}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
