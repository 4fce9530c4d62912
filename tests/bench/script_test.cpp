// Input scripts with checks: the forms a session is written in, what a
// mistake in one is called, and the recorder's lines read back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "input_script.h"

namespace {

using bench::Expect;
using bench::InputEntry;

// Hands script texts to bench::parse_input_script and compares what comes back, without starting a
// bench. Well-formed scripts are compared entry by entry, broken ones by the start of their error
// message. A round trip builds lines with bench::script_time and bench::escape and parses them
// back, which ties the writing side of the format to the reading side. The tests share no state: a
// parse gets a fresh entry vector and error string, and its result is asserted before entries are
// read by index.
TEST(SessionScript, KeysWaitsChecksAndQuitParse) {
  std::vector<InputEntry> e;
  std::string error;
  ASSERT_TRUE(
      bench::parse_input_script("0.5 m\n"
                                "+0.25 \\r\n"
                                "3@uart2 hello\n"
                                "wait 1.5\n"
                                "expect screen \"Menu control manual\" within 5\n"
                                "expect log \"say \\\"hi\\\"\"\n"
                                "expect console \"found:\" within 2\n"
                                "expect pin hot = 1 within 0.5\n"
                                "expect pwm >= 50\n"
                                "expect plant > 35 within 600\n"
                                "expect dac != 0\n"
                                "expect uart1 \"x\"\n"
                                "quit\n",
                                &e, &error))
      << error;
  // Four entries before the checks, eight checks and the quit make 13. A wrong count has to end
  // the test here, because the indexes below are fixed.
  ASSERT_EQ(e.size(), 13U);
  EXPECT_FALSE(e[0].relative);
  EXPECT_TRUE(e[1].relative);
  EXPECT_EQ(e[1].seconds, 0.25);
  EXPECT_EQ(e[1].bytes, "\r");
  EXPECT_EQ(e[2].port, 2);
  EXPECT_EQ(e[2].bytes, "hello");
  EXPECT_EQ(e[3].kind, InputEntry::Kind::kWait);
  EXPECT_EQ(e[3].seconds, 1.5);

  // The expected fields of one check, whatever its kind. A field that the script line does not set
  // keeps its default here: kEq and 0 without a comparison, an empty text, and -1 for a check
  // without "within".
  struct Want {
    Expect::What what;
    int port_or_pin;
    Expect::Op op;
    double value;
    const char* text;
    double within;
  };
  // The rows follow the order of the expect lines in the script. "log" is expected as a text check
  // on port 2, and "hot" as pin 2.
  const Want want[] = {
      {Expect::What::kScreen, 0, Expect::Op::kEq, 0, "Menu control manual", 5},
      {Expect::What::kText, 2, Expect::Op::kEq, 0, "say \"hi\"", -1},
      {Expect::What::kText, Expect::kConsole, Expect::Op::kEq, 0, "found:", 2},
      {Expect::What::kPin, 2, Expect::Op::kEq, 1, "", 0.5},
      {Expect::What::kPwm, 0, Expect::Op::kGe, 50, "", -1},
      {Expect::What::kPlant, 0, Expect::Op::kGt, 35, "", 600},
      {Expect::What::kDac, 0, Expect::Op::kNe, 0, "", -1},
      {Expect::What::kText, 1, Expect::Op::kEq, 0, "x", -1},
  };
  // Row i belongs to entry 4 + i, since two timed keys, the keys for uart2 and the wait come
  // first. A check added to the script needs its row at the same place here.
  for (size_t i = 0; i < std::size(want); ++i) {
    const InputEntry& x = e[4 + i];
    ASSERT_EQ(x.kind, InputEntry::Kind::kExpect);
    // The lines below dereference the check, so a null one must end the test.
    ASSERT_NE(x.expect, nullptr);
    SCOPED_TRACE(x.expect->source);
    EXPECT_EQ(x.expect->what, want[i].what);
    // The pin number is compared for a pin check and the port for the others, as one column of the
    // table serves both.
    EXPECT_EQ(x.expect->what == Expect::What::kPin ? x.expect->pin : x.expect->port,
              want[i].port_or_pin);
    EXPECT_EQ(x.expect->op, want[i].op);
    EXPECT_EQ(x.expect->value, want[i].value);
    EXPECT_EQ(x.expect->text, want[i].text);
    EXPECT_EQ(x.expect->within_s, want[i].within);
    EXPECT_EQ(x.line, static_cast<int>(5 + i));
  }
  EXPECT_EQ(e[12].kind, InputEntry::Kind::kQuit);
}

TEST(SessionScript, BreaksTakeAPortAndALength) {
  std::vector<InputEntry> e;
  std::string error;
  ASSERT_TRUE(
      bench::parse_input_script("break\nbreak @uart2\nbreak @uart3 40\nbreak 2\n", &e, &error))
      << error;
  ASSERT_EQ(e.size(), 4U);
  // Port and length of each break. Left out, they are 0 and 1; the number in "break 2" is a length
  // and not a port, hence {0, 2}.
  const int want[][2] = {{0, 1}, {2, 1}, {3, 40}, {0, 2}};
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].kind, InputEntry::Kind::kBreak);
    EXPECT_EQ(e[i].port, want[i][0]) << i;
    EXPECT_EQ(e[i].frames, want[i][1]) << i;
  }
}

TEST(SessionScript, AMistakeIsNamedByItsLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  // The two cases around 5.5 s show that waits and relative times move the clock on: 5 plus 1
  // makes 6, so an absolute 5.5 after it lies in the past.
  const Case cases[] = {
      {"1 a\nsoon b\n", "line 2: 'soon' is not a time or a command (expect, wait, break, quit)"},
      {"break @uart7\n", "line 1: '@uart7' is not a port: use @uart0 to @uart3"},
      {"break 0\n", "line 1: break takes [@uartN] and a whole number of character times"},
      {"break 2 3\n", "line 1: break takes [@uartN] [FRAMES], not '2 3'"},
      {"1@uart4 a\n", "line 1: '@uart4' is not a port: use @uart0 to @uart3"},
      {"+x a\n", "line 1: '+x' is not a time"},
      {"5 a\nwait 1\n5.5 b\n", "line 3: time 5.5 is before the previous entry's"},
      {"5 a\n+1 b\n5.5 c\n", "line 3: time 5.5 is before the previous entry's"},
      {"wait\n", "line 1: wait needs a number of seconds"},
      {"wait -1\n", "line 1: wait needs a number of seconds"},
      {"quit now\n", "line 1: quit takes nothing after it"},
      {"expect\n", "line 1: expected expect screen|log"},
      {"expect screen Menu\n", "line 1: expect screen needs one text in double quotes"},
      {"expect screen \"Menu\n", "line 1: a text in double quotes has no closing quote"},
      {"expect screen \"\"\n", "line 1: expect screen needs a text that is not empty"},
      {"expect log \"a\" within soon\n", "line 1: 'within' needs a number of seconds, not 'soon'"},
      {"expect pin heater = 1\n", "line 1: expect pin needs power, control, hot or cold"},
      {"expect pin hot > 0\n", "line 1: a pin is 0 or 1"},
      {"expect pin hot = 2\n", "line 1: a pin is 0 or 1"},
      {"expect plant 35\n", "line 1: expect plant needs an operator"},
      {"expect plant => 35\n", "line 1: expect plant needs an operator"},
      {"expect plant > hot\n", "line 1: 'hot' is not a number"},
      {"expect fan = 1\n", "line 1: unknown check 'fan'"},
      {"expect screen \"\\q\"\n", "line 1: unknown escape '\\q'"},
  };
  for (const Case& c : cases) {
    std::vector<InputEntry> e;
    std::string error;
    EXPECT_FALSE(bench::parse_input_script(c.script, &e, &error)) << c.script;
    // rfind from position 0 matches at the start only, so a case may give just the beginning of a
    // long message.
    EXPECT_EQ(error.rfind(c.error, 0), 0U) << c.script << "\n gave: " << error;
  }
}

TEST(SessionScript, ARecordedLineReadsBackAsTheSameBytesAtTheSameCycle) {
  // The fixed seed gives the same lines in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // 1 to 12 bytes of any value, line ends and zero bytes among them, which must not end the line
    // early once escaped.
    std::string bytes(1 + rng() % 12, '\0');
    std::generate(bytes.begin(), bytes.end(), [&rng] { return static_cast<char>(rng() % 256); });
    if (round == 0) bytes = " a \\ \x1b[A\r\n\t ";  // blanks at both ends, escapes
    // The cast comes first so that the shift works in sim::Cycles. The added 0 to 99 fills the low
    // bits that the shift left zero, so the times are not round numbers of cycles.
    const sim::Cycles t = (static_cast<sim::Cycles>(rng()) << 14) + rng() % 100;
    const int port = static_cast<int>(rng() % 4);
    const std::string line = bench::script_time(t) +
                             (port == 0 ? "" : "@uart" + std::to_string(port)) + " " +
                             bench::escape(bytes) + "\n";
    std::vector<InputEntry> e;
    std::string error;
    ASSERT_TRUE(bench::parse_input_script(line, &e, &error)) << line << error;
    ASSERT_EQ(e.size(), 1U);
    EXPECT_EQ(e[0].bytes, bytes) << line;
    EXPECT_EQ(e[0].port, port);
    // Compared as whole cycles without a tolerance: a recorded time has to keep enough digits to
    // give the same cycle again.
    EXPECT_EQ(sim::seconds(e[0].seconds), t) << line;
  }
}

}  // namespace
