// The tavrel-plot program as its users run it: files in, a picture out,
// messages on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "heating_sample.h"
#include "stream_text.h"

namespace {

namespace fs = std::filesystem;

// The status is the exit code, or -1 when the shell did not exit normally, a value that no exit
// code can take.
struct Result {
  int status;
  std::string err;  // standard error and standard output together
};

class PlotTool : public testing::Test {
 protected:
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. Each test
  // gets a fresh directory, which keeps tests run in parallel out of each other's files.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "plot-tool-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The result is not quoted; callers put it in single quotes when it goes into a shell command.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps the stream's bare "\r" line ends as they are. The temporary stream closes at
  // the end of the statement, so the file is complete before the tool starts.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  // Runs the tool with `args` (already quoted as needed), behind `env`.
  Result run(const std::string& args, const std::string& env = "") const {
    // Each call overwrites the same log, so two runs within one test must not overlap.
    const std::string log = path("tool.log");
    // `env` stands directly before the program, so it can be a variable assignment or a "cd DIR
    // &&". Standard output goes to the log before standard error is joined to it; the other order
    // would leave standard error outside the log.
    const std::string cmd = env + " '" TAVREL_PLOT_EXE "' " + args + " >'" + log + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text.str()};
  }

  // The shell looks gnuplot up on the test's own PATH, which `env` in run() does not change.
  static bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

  fs::path dir_;
};

// Width and height from a PNG's header, or {0, 0} if it is not a PNG.
std::array<unsigned, 2> png_size(const std::string& file) {
  // 24 bytes cover the 8-byte signature, the first chunk's length, its type IHDR at 12 to 15, the
  // width at 16 and the height at 20. A shorter file makes the read fail and so counts as no PNG.
  std::array<unsigned char, 24> h{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(h.data()), h.size());
  const std::array<unsigned char, 8> sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!in || !std::equal(sig.begin(), sig.end(), h.begin()) || h[12] != 'I' || h[15] != 'R') {
    return {0, 0};
  }
  // PNG stores the high byte first: 00 00 02 80 gives 2 * 256 + 128 = 640. Each byte becomes
  // unsigned before the shift, because 0x80 or more shifted by 24 does not fit a signed int.
  const auto be32 = [&](std::size_t i) {
    return (unsigned{h[i]} << 24) | (unsigned{h[i + 1]} << 16) | (unsigned{h[i + 2]} << 8) |
           unsigned{h[i + 3]};
  };
  return {be32(16), be32(20)};
}

TEST_F(PlotTool, DrawsPicturesOfTheRequestedSize) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  const plot_sample::Session s = plot_sample::heating_session();
  write("plot.txt", s.stream);
  write("bench.csv", s.csv);
  write("empty.txt", plot_text::block());
  struct Case {
    const char* args;
    const char* output;
    unsigned width, height;
  };
  // The first case has no -o and expects a name made from the input's. Without a size the width is
  // 1024 and the height 640, or 800 in the case with a CSV. In the title, '\'' ends the quoted
  // text, adds a quote and opens it again.
  const std::vector<Case> cases = {
      {"plot.txt --setpoint 45 --width 640 --height 400", "plot.png", 640, 400},
      {"plot.txt --csv bench.csv --last-run --window -o csv.png", "csv.png", 1024, 800},
      {"empty.txt -o empty.png --width 300 --height 200", "empty.png", 300, 200},
      {"- -o stdin.png --title 'Bench 3: a title with a quote'\\''s' <plot.txt", "stdin.png", 1024,
       640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The cd makes the relative names resolve in the test's directory, including the "<plot.txt"
    // that the shell itself opens.
    const Result r = run(c.args, "cd '" + dir_.string() + "' &&");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote"), std::string::npos) << r.err;
    const auto size = png_size(path(c.output));
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], c.height);
    EXPECT_FALSE(fs::exists(path(std::string(c.output) + ".part")));
  }
  // The picture's format follows the extension.
  const Result r = run("'" + path("plot.txt") + "' -o '" + path("plot.svg") + "' --width 500");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ostringstream svg;
  svg << std::ifstream(path("plot.svg")).rdbuf();
  // rfind from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(svg.str().rfind("<?xml", 0), 0U);
  EXPECT_NE(svg.str().find("width=\"500\" height=\"640\""), std::string::npos);
}

TEST_F(PlotTool, ReportsBadLinesWithTheirNumbers) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  write("plot.txt", plot_text::block() + " 21.50\r21.5\r!XYZW\r 22.00\r");
  const Result r = run("'" + path("plot.txt") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("line 23: not a temperature in %6.2f form: \"21.5\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("line 24: unknown command XYZW"), std::string::npos) << r.err;
  // The unknown command counts as bad and not as a command: the 21 are the block's own.
  EXPECT_NE(r.err.find("2 temperatures (2 kept in 1 runs), 21 commands, 2 bad"), std::string::npos)
      << r.err;
  EXPECT_EQ(png_size(path("plot.png"))[0], 1024U);  // FILE.txt gives FILE.png by default
}

TEST_F(PlotTool, ReadsAPseudoTerminalUntilItsFarEndCloses) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The tool must not inherit the master, or closing it would not end its input.
  ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
  // The slave side can be opened only after grantpt and unlockpt. ptsname returns a shared static
  // buffer, so the name is copied into a string.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // run() blocks until the tool exits, so it needs its own thread while this one plays the far end
  // of the line.
  std::thread tool([&] {
    // --duration only bounds the test should the end of input be missed.
    const Result r =
        run("--serial '" + slave + "' --duration 20 -o '" + path("pty.png") + "' --width 400");
    EXPECT_EQ(r.status, 0) << r.err;
    // Four samples, placed by the arrival of their lines.
    EXPECT_NE(r.err.find("4 temperatures"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("time: arrival of each line"), std::string::npos) << r.err;
  });
  // Give the tool time to open and set up the port before the first bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string first = plot_text::block() + plot_text::data(2, 21, 0.5);
  const std::string second = plot_text::data(2, 22, 0.5);
  // The leading :: is needed because the fixture's own write() hides the system call. A short
  // write fails the test here instead of as a missing sample later.
  ASSERT_EQ(::write(master, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::write(master, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  // Gives the tool time to read the second part before the close hangs up the line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(master);
  // The picture is checked only after the join, when the tool has exited.
  tool.join();
  EXPECT_EQ(png_size(path("pty.png"))[0], 400U);
}

TEST_F(PlotTool, LiveFollowsAGrowingFileAndRedraws) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  write("plot.txt", plot_text::block() + plot_text::data(3, 21, 0.5));
  std::thread tool([&] {
    const Result r = run("'" + path("plot.txt") + "' --live --refresh 0.2 --duration 2");
    EXPECT_EQ(r.status, 0) << r.err;
    // A picture before and after the file grew, and the last one has it all.
    EXPECT_NE(r.err.find("drew " + path("plot.png") + " (3 samples)"), std::string::npos) << r.err;
    // The 3 samples at the start and the 2 appended below make 5.
    EXPECT_NE(r.err.find("drew " + path("plot.png") + " (5 samples)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("5 temperatures"), std::string::npos) << r.err;
  });
  // The file grows once the first picture is out.
  for (int i = 0; i < 100 && !fs::exists(path("plot.png")); ++i) {
    // The wait ends after at most 100 * 20 ms = 2 s, so a picture that never comes gives a failed
    // check and not a hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Append mode keeps the bytes already there; a plain open would empty the file while the tool
  // follows it.
  std::ofstream(path("plot.txt"), std::ios::app | std::ios::binary) << plot_text::data(2, 23, 0.5);
  tool.join();
  EXPECT_GT(png_size(path("plot.png"))[0], 0U);
}

TEST_F(PlotTool, ClearMessagesForWhatCannotBeDone) {
  write("plot.txt", plot_text::block() + " 21.50\r");
  write("bench.csv", "plant_c\n20\n");
  fs::create_directory(path("runs"));
  // A case with needs_gnuplot set is left out where gnuplot is missing, since its message is
  // expected only when gnuplot is there; the other cases run everywhere.
  struct Case {
    std::string args;
    std::string env;
    int status;
    std::string message;
    bool needs_gnuplot = false;
  };
  const std::string in = "'" + path("plot.txt") + "'";
  // Every case expects status 2 and a part of the message. The last one sets PATH for the tool
  // alone, so gnuplot is hidden from it even on a machine that has it.
  const std::vector<Case> cases = {
      {"'" + path("missing.txt") + "'", "", 2, "cannot open " + path("missing.txt")},
      {"--serial /dev/no-such-port", "", 2, "cannot open /dev/no-such-port"},
      {"--serial " + in, "", 2, "is not a serial port or terminal"},
      {in + " -o plot.jpg", "", 2, "use .png or .svg"},
      {in + " -o /no-such-folder/plot.png", "", 2, "cannot write /no-such-folder/plot.png"},
      {in + " --period 0", "", 2, "--period needs a positive number"},
      {in + " --width 20", "", 2, "--width needs a whole number of pixels"},
      {in + " --bogus", "", 2, "unknown option --bogus"},
      {"", "", 2, "no input"},
      {"'" + path("runs") + "'", "", 2, "cannot read " + path("runs") + ": Is a directory"},
      {in + " --csv '" + path("runs") + "'", "", 2, "Is a directory"},
      {in + " --csv '" + path("missing.csv") + "'", "", 2, "cannot open " + path("missing.csv")},
      {in + " --csv '" + path("bench.csv") + "'", "", 2, "no time_s column", true},
      {in + " -o '" + path("out.png") + "'", "PATH=/nonexistent", 2,
       "sudo apt-get install gnuplot-nox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.needs_gnuplot && !have_gnuplot()) continue;
    const Result r = run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The run that found no gnuplot must leave neither a picture nor a partial file behind.
  EXPECT_FALSE(fs::exists(path("out.png")));
  EXPECT_FALSE(fs::exists(path("out.png.part")));
  EXPECT_FALSE(fs::exists(path("runs.png")));  // the directory as input drew nothing
}

TEST_F(PlotTool, SaysItsVersion) {
  const Result r = run("--version");
  EXPECT_EQ(r.status, 0);
  // Only the program's name at the start is checked, so a new version number does not break the
  // test.
  EXPECT_EQ(r.err.rfind("tavrel-plot ", 0), 0U) << r.err;
}

}  // namespace
