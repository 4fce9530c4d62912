// The virtual bench as a person runs it: ten virtual seconds with the log in
// a file, and what that file holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "string_regex.h"

namespace {

namespace fs = std::filesystem;

// Runs the simulator as a child process in a fresh temporary directory, then cuts the log it wrote
// into entries, header by header. Numbering, spacing and stamps are checked only once the whole
// text has parsed. Stamps are kept as numbers for arithmetic and as text for exact comparison.
struct Entry {
  int number;
  double systime, lastcall;
  std::string systime_text, lastcall_text, message;
};

TEST(BenchLog, TenVirtualSecondsGiveNumberedHeartbeatsAboutPointNineSecondsApart) {
  // mkdtemp overwrites the six X's in place, so this must be a writable array.
  char dir_template[] = "/tmp/tavrel-bench-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  const std::string command = "cd '" + dir.string() +
                              "' && '" TAVREL_SIM
                              "' --fast --for 10 --uart 2=file:log.txt"
                              " </dev/null >operator.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(dir / "log.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  static const std::regex kHead(
      R"(\r\nLog Uart2 @19200 #: (\d+), SysTime: (\d+\.\d\d)s, LastCall: (\d+\.\d\d)s\r\n)");
  std::vector<Entry> log;
  size_t pos = 0;
  while (pos < text.size()) {
    std::smatch m;
    const std::string rest = text.substr(pos);
    // match_continuous pins the match to the start of rest; without it, stray bytes before a
    // header would be skipped unnoticed.
    ASSERT_TRUE(std::regex_search(rest, m, kHead, std::regex_constants::match_continuous))
        << "not a header at byte " << pos << ": " << rest.substr(0, 70);
    const size_t body = pos + static_cast<size_t>(m.length(0));
    // An empty message puts the next header right at body, so next equals body and the message
    // length is 0.
    const size_t next = text.find("\r\nLog ", body);
    log.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), m[2], m[3],
                   text.substr(body, next == std::string::npos ? std::string::npos : next - body)});
    pos = next == std::string::npos ? text.size() : next;
  }
  ASSERT_GE(log.size(), 9U);
  EXPECT_EQ(log[0].lastcall_text, log[0].systime_text);
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(log[i].number, static_cast<int>(i) + 1);
    if (i == 0) continue;
    // All three values have two decimals, so rounding can leave them one step of 0.01 apart; the
    // extra 0.0001 absorbs binary fractions.
    EXPECT_NEAR(log[i].systime - log[i - 1].systime, log[i].lastcall, 0.0101);
    // A heartbeat after a heartbeat: 899 ticks plus the time its header took.
    if (log[i].message.empty() && log[i - 1].message.empty()) {
      EXPECT_GE(log[i].lastcall, 0.899);
      EXPECT_LE(log[i].lastcall, 1.0);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
