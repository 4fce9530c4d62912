// Port-locked formatted I/O and the system log, with the kernel, on the UART
// models: what reaches the far end of each port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"
#include "printf_io.h"
#include "semphr.h"
#include "serial_fixture.h"
#include "string_regex.h"
#include "task.h"

namespace {

TEST(PrintF, SendsTheFormattedTextAndCutsItToTheRow) {
  SerialBoard s({19200, 9600, 19200, 19200});
  const std::string long_text(300, 'a');
  std::vector<uint32_t> results;
  std::vector<uint32_t> scans;
  uint32_t uart1_divisor = 0;
  s.far[0]->send_at(sim::ms(20), "abc");
  s.boot([&] {
    PrintF_start(UART3, 19200);
    PrintF_start(UART0, 19200);
    results.push_back(PrintF_print(UART3, "%6.2f\r", 21.5));
    results.push_back(PrintF_print(UART3, ""));
    results.push_back(PrintF_print(UART3, "%s", long_text.c_str()));
    // UART1 was never started: opened on demand at 9600 baud.
    results.push_back(PrintF_print(UART1, "Log %d%%\r\n", 7));
    uart1_divisor = s.uart[1]->divisor();
    s.b.idle_for(sim::ms(30) - s.b.now());
    scans.push_back(PrintF_scan(UART0, nullptr, 50));  // into the port's own row
    scans.push_back(PrintF_scan(UART0, nullptr, 50));  // consumed: nothing left
  });
  s.b.run_for(sim::ms(400));
  ASSERT_TRUE(s.b.finished());
  EXPECT_EQ(results, (std::vector<uint32_t>{7, 0, 254, 8}));
  EXPECT_EQ(s.far[3]->text(), " 21.50\r" + std::string(254, 'a'));
  EXPECT_EQ(uart1_divisor, 162U);
  EXPECT_EQ(s.far[1]->text(), "Log 7%\r\n");
  EXPECT_EQ(scans, (std::vector<uint32_t>{3, 0}));
}

struct Writer {
  char letter;
  int lines;
};

void writer_task(void* arg) {
  const auto* w = static_cast<const Writer*>(arg);
  // A plain array: this stack is never unwound, so a heap-owning object on it
  // would be reported as a leak when the board frees the task's fiber.
  char line[43];
  std::fill_n(line, 40, w->letter);
  std::copy_n("\r\n", 3, line + 40);
  for (int i = 0; i < w->lines; ++i) PrintF_print(UART1, "%s", line);
  for (;;) vTaskDelay(1000);
}

TEST(PrintF, TwoTasksOnOnePortSendTheirTextsWhole) {
  SerialBoard s({19200, 9600, 19200, 19200});
  static const Writer kWriters[] = {{'A', 8}, {'B', 8}};
  // Both write to UART1, which nobody started: it opens on demand.
  s.boot([&] {
    for (const Writer& w : kWriters) {
      xTaskCreate(writer_task, "writer", 256, const_cast<Writer*>(&w), 1, nullptr);
    }
    vTaskStartScheduler();
  });
  s.b.run_for(sim::seconds(2));
  const std::string text = s.far[1]->text();
  ASSERT_EQ(text.size(), 16U * 42U);
  int a = 0, b = 0;
  for (size_t i = 0; i < text.size(); i += 42) {
    const std::string line = text.substr(i, 42);
    const bool all_a = line == std::string(40, 'A') + "\r\n";
    const bool all_b = line == std::string(40, 'B') + "\r\n";
    EXPECT_TRUE(all_a || all_b) << "line " << i / 42 << ": " << line;
    a += all_a ? 1 : 0;
    b += all_b ? 1 : 0;
  }
  EXPECT_EQ(a, 8);
  EXPECT_EQ(b, 8);
}

// ---- Log ----

struct Entry {
  int port, baud, number;
  std::string systime, lastcall, message;
};

// Splits a log stream into entries; every "\r\nLog " must begin an exact header.
std::vector<Entry> parse_log(const std::string& text) {
  static const std::regex kHead(
      R"(\r\nLog Uart(\d+) @(\d+) #: (\d+), SysTime: (\d+\.\d\d)s, LastCall: (\d+\.\d\d)s\r\n)");
  std::vector<Entry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    std::smatch m;
    const std::string rest = text.substr(pos);
    if (!std::regex_search(rest, m, kHead, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "no header at byte " << pos << ": " << rest.substr(0, 60);
      break;
    }
    Entry e{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), m[4], m[5], ""};
    const size_t body = pos + static_cast<size_t>(m.length(0));
    const size_t next = text.find("\r\nLog ", body);
    e.message = text.substr(body, next == std::string::npos ? std::string::npos : next - body);
    out.push_back(e);
    pos = next == std::string::npos ? text.size() : next;
  }
  return out;
}

void logging_task(void*) {
  vTaskDelay(100);
  Log_log("%s", "100% listo");
  vTaskDelay(899);
  Log_log("");
  vTaskDelay(899);
  Log_log("%s", std::string(200, 'm').c_str());
  for (;;) vTaskDelay(1000);
}

TEST(Log, EntriesAreNumberedAndStampedWithTheirTicks) {
  SerialBoard s;
  s.boot([] {
    Log_start(UART2, 19200);
    Log_log("[log]%s\r\n\n", "arranque");  // before the scheduler: tick 0
    xTaskCreate(logging_task, "log", 256, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  s.b.run_for(sim::seconds(3));
  const std::vector<Entry> log = parse_log(s.far[2]->text());
  ASSERT_EQ(log.size(), 4U);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].port, 2);
    EXPECT_EQ(log[i].baud, 19200);
    EXPECT_EQ(log[i].number, static_cast<int>(i) + 1);
    if (i > 0) {
      const double gap = std::atof(log[i].systime.c_str()) - std::atof(log[i - 1].systime.c_str());
      EXPECT_NEAR(std::atof(log[i].lastcall.c_str()), gap, 0.0101) << "entry " << i + 1;
    }
  }
  EXPECT_EQ(log[0].systime, "0.00");
  EXPECT_EQ(log[0].lastcall, "0.00");
  EXPECT_EQ(log[0].message, "[log]arranque\r\n\n");
  EXPECT_EQ(log[1].systime, "0.10");        // woken at tick 100
  EXPECT_EQ(log[1].message, "100% listo");  // printed as it is, never a format
  EXPECT_EQ(log[2].message, "");
  EXPECT_EQ(log[3].message, std::string(127, 'm'));
}

TEST(Log, AnEntryBeforeAnyStartOpensUart0At9600) {
  SerialBoard s({9600, 19200, 19200, 19200});
  uint32_t result = 0;
  s.boot([&] { result = Log_log("x"); });
  s.b.run_for(sim::ms(200));
  EXPECT_EQ(result, 0U);
  EXPECT_EQ(s.far[0]->text(), "\r\nLog Uart0 @9600 #: 1, SysTime: 0.00s, LastCall: 0.00s\r\nx");
}

}  // namespace
