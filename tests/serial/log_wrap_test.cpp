// The log's time stamps near the 32-bit tick wrap, with the heartbeat task:
// this kernel's tick count starts 3000 ticks before the wrap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"
#include "main.h"
#include "serial_fixture.h"
#include "string_regex.h"
#include "task.h"

namespace {

TEST(LogAtTheTickWrap, SysTimeRestartsAndLastCallStaysRight) {
  static_assert(configINITIAL_TICK_COUNT == 0xFFFFFFFFUL - 2999);
  SerialBoard s;
  s.boot([] {
    Log_start(UART2, 19200);
    xTaskCreate(vTskLog, "Log sistema", 512, const_cast<char*>("Task 2"), 1, nullptr);
    vTaskStartScheduler();
  });
  s.b.run_for(sim::seconds(6));
  static const std::regex kHead(
      R"(\r\nLog Uart2 @19200 #: (\d+), SysTime: (\d+\.\d\d)s, LastCall: (\d+\.\d\d)s\r\n)");
  const std::string text = s.far[2]->text();
  std::vector<std::smatch> entries;
  for (std::sregex_iterator it(text.begin(), text.end(), kHead), end; it != end; ++it) {
    entries.push_back(*it);
  }
  ASSERT_GE(entries.size(), 5U);
  size_t after_wrap = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(std::stoi(entries[i][1]), static_cast<int>(i) + 1);
    const std::string systime = entries[i][2];
    const double lastcall = std::atof(entries[i][3].str().c_str());
    if (i == 0) {
      // The previous tick starts at 0: the first entry's LastCall is its SysTime.
      EXPECT_EQ(entries[i][3], systime);
    } else {
      EXPECT_GE(lastcall, 0.899);
      EXPECT_LE(lastcall, 1.0);
    }
    if (std::atof(systime.c_str()) > 4e6) {
      // Single precision: near 2^32 ticks a float holds half seconds only.
      EXPECT_TRUE(systime.ends_with(".00") || systime.ends_with(".50")) << systime;
    } else {
      ++after_wrap;
      EXPECT_LT(std::atof(systime.c_str()), 4.0);
    }
  }
  EXPECT_GE(after_wrap, 2U);
}

}  // namespace
