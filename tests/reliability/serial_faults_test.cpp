// Serial faults against the complete station: line errors and a break on the
// terminal's line, a flood on the terminal, bytes arriving on the send-only
// plot port and on the log port. The station keeps running through each: the
// heartbeat goes on, a plot line comes every cycle, the menu still answers,
// and only what the driver may drop is lost (the byte with a line error, the
// oldest unread bytes of a full ring).
#include <gtest/gtest.h>

#include <string>

#include "station_run.h"
#include "uart.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char kHeader[] = "\r\nLog Uart2 @19200 #: ";
const char kPlotLine[] = " 25.50\r";

class SerialFaults : public ::testing::Test {
 protected:
  SerialFaults() : s(fixed_sensors(25.5, 30.0)) {}
  void SetUp() override {
    s.boot();
    ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
    s.run(1.0);
  }
  bool on_menu() { return s.field(6, 1, 15) == "Menu principal "; }

  // Over the next seconds: heartbeat entries and plot lines at their pace,
  // and the menu opens the manual mode and comes back from it.
  void expect_alive() {
    const size_t beats = count(s.log(), kHeader);
    const size_t lines = count(s.plot(), kPlotLine);
    s.run(4.0);
    EXPECT_GE(count(s.log(), kHeader), beats + 4);
    EXPECT_GE(count(s.plot(), kPlotLine), lines + 2);
    ASSERT_TRUE(on_menu()) << s.screen().dump();
    s.press("m", 1.5);
    EXPECT_EQ(s.field(6, 1, 19), "Menu control manual") << s.screen().dump();
    s.press("x", 1.5);
    EXPECT_TRUE(on_menu()) << s.screen().dump();
    EXPECT_FALSE(s.power() || s.control() || s.hot() || s.cold());
  }

  StationRun s;
};

struct LineErrorCase {
  const char* name;
  sim::UartModel::LineError error;
  uint32_t status_bits;  // LSR bits the driver records
};

void PrintTo(const LineErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalLineErrors : public SerialFaults,
                           public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(TerminalLineErrors, TheFaultyByteIsDroppedAndItsStatusRecorded) {
  const LineErrorCase& c = GetParam();
  const size_t before = s.terminal_text().size();
  // An "m" with the error: dropped, so no mode opens and nothing is echoed.
  s.station().uart(0).inject(c.error, 'm');
  s.run(1.0);
  EXPECT_EQ(UART0_Status & c.status_bits, c.status_bits) << std::hex << UART0_Status;
  EXPECT_TRUE(on_menu());
  EXPECT_EQ(s.terminal_text().size(), before);
  expect_alive();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TerminalLineErrors,
    ::testing::Values(LineErrorCase{"Framing", sim::UartModel::LineError::kFraming, LSR_FE},
                      LineErrorCase{"Parity", sim::UartModel::LineError::kParity, LSR_PE},
                      LineErrorCase{"Break", sim::UartModel::LineError::kBreak, LSR_BI | LSR_FE},
                      LineErrorCase{"Overrun", sim::UartModel::LineError::kOverrun, LSR_OE}),
    [](const ::testing::TestParamInfo<LineErrorCase>& i) { return std::string(i.param.name); });

TEST_F(SerialFaults, ALongBreakOnTheTerminalLineIsRiddenOut) {
  // The line held low for 200 character times (about 0.1 s).
  s.station().port(0).send_break_at(s.station().board().now(), 200);
  s.run(1.0);
  EXPECT_NE(UART0_Status & LSR_BI, 0U);
  EXPECT_TRUE(on_menu());
  expect_alive();
}

TEST_F(SerialFaults, AFullRingOverwritesItsOldestBytesAndTheSurvivorDecides) {
  // 300 bytes in one poll: the ring keeps the unread count modulo 255, so the
  // poll sees the last 45 and the first of them, byte 255, decides. The "m"
  // at the front was overwritten; the "p" opens the PID mode.
  std::string burst = "m" + std::string(254, 'z') + "p" + std::string(44, 'z');
  ASSERT_EQ(burst.size(), 300U);
  s.type(burst);
  s.run(2.0);
  EXPECT_EQ(s.field(6, 1, 16), "Menu control PID") << s.screen().dump() << std::hex << UART0_Status;
  s.press("x", 1.5);
  EXPECT_TRUE(on_menu());
}

TEST_F(SerialFaults, AFloodOnTheTerminalKeepsTheStationRunning) {
  // Ten seconds of junk back to back, no key among it: one long poll whose
  // ring laps many times, with the other tasks running throughout.
  const std::string junk = "z!#%&09qw\x80\xfe";
  std::string flood;
  for (size_t i = 0; i < 19200; ++i) flood += junk[i % junk.size()];
  const size_t beats = count(s.log(), kHeader);
  const size_t lines = count(s.plot(), kPlotLine);
  s.type(flood);
  s.run(10.5);
  EXPECT_GE(count(s.log(), kHeader), beats + 9);
  EXPECT_GE(count(s.plot(), kPlotLine), lines + 5);
  expect_alive();
}

// Ports whose receive side the firmware never reads: whatever the PC sends
// there fills a ring nobody empties, and changes nothing else.
struct QuietPortCase {
  const char* name;
  int port;
};

void PrintTo(const QuietPortCase& c, std::ostream* os) {
  *os << c.name << " (UART" << c.port << ")";
}

class BytesOnAnUnreadPort : public SerialFaults,
                            public ::testing::WithParamInterface<QuietPortCase> {};

TEST_P(BytesOnAnUnreadPort, AreIgnored) {
  const QuietPortCase& c = GetParam();
  const size_t terminal = s.terminal_text().size();
  s.station().port(c.port).send(std::string(3000, 'm') + "\x1b[2J" + std::string(3000, '\xff'));
  s.station().port(c.port).send_break_at(s.station().board().now() + sim::seconds(1), 50);
  s.run(3.0);
  EXPECT_EQ(s.terminal_text().size(), terminal);  // no key reached the menu
  expect_alive();
  // The plot port still carries only plot lines after the set-up block.
  const std::string plot = s.plot();
  const size_t data = plot.find("!PLOT ON\r") + 9;
  for (size_t p = data; p + 7 <= plot.size(); p += 7) {
    EXPECT_EQ(plot.substr(p, 7), kPlotLine) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, BytesOnAnUnreadPort,
                         ::testing::Values(QuietPortCase{"PlotPortReceive", 3},
                                           QuietPortCase{"LogPortReceive", 2}),
                         [](const ::testing::TestParamInfo<QuietPortCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
