// A session through every mode on the firmware whose tick count starts two
// minutes before its 2^32 wrap: the log stays numbered without gaps, the
// heartbeat keeps its period, SysTime restarts near 0 and LastCall stays
// right across the wrap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  unsigned number;
  double sys_time;
  double last_call;
  bool message;  // a "[log]" text follows the header
};

std::vector<Entry> parse(const std::string& log) {
  std::vector<Entry> out;
  const std::string head = "\r\nLog Uart2 @19200 #: ";
  for (size_t p = log.find(head); p != std::string::npos;) {
    const size_t next = log.find(head, p + 1);
    const std::string text =
        log.substr(p, next == std::string::npos ? std::string::npos : next - p);
    Entry e{};
    if (std::sscanf(text.c_str(), "\r\nLog Uart2 @19200 #: %u, SysTime: %lfs, LastCall: %lfs",
                    &e.number, &e.sys_time, &e.last_call) == 3) {
      e.message = text.find("[log]") != std::string::npos;
      out.push_back(e);
    }
    p = next;
  }
  return out;
}

TEST(TickWrap, LogNumberingHeartbeatAndLastCallAcrossTheWrap) {
  char dir[] = "/tmp/tick-wrap-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/session.txt";
  {
    std::ofstream in(script);
    double t = 3.0;
    for (int round = 0; round < 6; ++round) {
      in << t << " m\n";
      t += 1.0;
      for (const char* k : {"p", "o", "h", "L", "M", "c"}) {
        in << t << " " << k << "\n";
        t += 0.4;
      }
      in << t << " x\n";
      t += 1.5;
      for (const char* mode : {"o", "b", "p"}) {
        in << t << " " << mode << "\n" << t + 1 << " L\n" << t + 2 << " \\x20\n";
        in << t + 8 << " \\x20\n" << t + 9 << " x\n";
        t += 10.5;
      }
    }
  }
  const std::string log = std::string(dir) + "/log.txt";
  const std::string cmd = std::string(TAVREL_SIM_WRAP) + " --fast --for 240 --input " + script +
                          " --uart 0=null --uart 3=null --console null --uart 2=file:" + log +
                          " > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(log, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::vector<Entry> entries = parse(ss.str());
  ASSERT_GT(entries.size(), 200U);

  bool wrapped = false;
  for (size_t i = 1; i < entries.size(); ++i) {
    const Entry& a = entries[i - 1];
    const Entry& b = entries[i];
    EXPECT_EQ(b.number, a.number + 1) << "after entry " << a.number;
    if (b.sys_time < a.sys_time) {
      wrapped = true;
      EXPECT_LT(b.sys_time, 2.0);  // ticks since the wrap, in seconds
    }
    // A heartbeat right after another heartbeat: 899 ticks plus its header.
    if (!a.message && !b.message) {
      EXPECT_NEAR(b.last_call, 0.95, 0.05) << "entry " << b.number;
    }
    EXPECT_LE(b.last_call, 1.0) << "entry " << b.number;
  }
  EXPECT_TRUE(wrapped);
  // The menu logged "Menu principal" on every return from a mode.
  int menus = 0;
  for (const Entry& e : entries) menus += e.message ? 1 : 0;
  EXPECT_GE(menus, 24);
  std::remove(script.c_str());
  std::remove(log.c_str());
  rmdir(dir);
}

}  // namespace
