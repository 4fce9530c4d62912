// The virtual bench's command line and its input scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_script.h"
#include "options.h"

namespace {

using Kind = sim::EndpointSpec::Kind;

// Runs the parser as main() would, with a program name in front as argv[0]. The options go back to
// their defaults on every call, so a test can reuse one object without settings leaking from the
// previous command line; args is a copy, so the caller's list stays as it was.
bool parse(std::vector<const char*> args, bench::Options* o, std::string* error) {
  args.insert(args.begin(), "tavrel-sim");
  *o = bench::default_options();
  return bench::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(BenchOptions, DefaultsPutTheOperatorHereAndTheLogAndPlotInFiles) {
  bench::Options o;
  std::string error;
  ASSERT_TRUE(parse({}, &o, &error));
  EXPECT_EQ(o.uart[0].kind, Kind::kStdio);
  EXPECT_EQ(o.uart[1].kind, Kind::kNull);
  EXPECT_EQ(sim::describe(o.uart[2]), "file:log.txt");
  EXPECT_EQ(sim::describe(o.uart[3]), "file:plot.txt");
  EXPECT_EQ(sim::describe(o.console), "file:console.txt");
  // A speed of 1 is the default pace; --fast is stored in the same field as 0.
  EXPECT_EQ(o.speed, 1.0);
  EXPECT_FALSE(o.has_for);
  for (const auto& u : o.uart) EXPECT_EQ(u.bit_rate, 19200U);
  // The help text is searched for words only, so its wording may change as long as each option and
  // default file is still mentioned.
  const std::string help = bench::usage("tavrel-sim");
  for (const char* word : {"--for", "--fast", "--speed", "--uart", "--console", "--input",
                           "log.txt", "plot.txt", "console.txt", "pty"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// Values may follow as the next argument or after an equals sign. In "--uart=0=null" the first
// sign ends the option's name and the second separates the port number from its endpoint.
TEST(BenchOptions, OptionsSetTheirFields) {
  bench::Options o;
  std::string error;
  ASSERT_TRUE(
      parse({"--fast", "--for", "10", "--uart", "2=file:/tmp/l.txt", "--uart=0=null", "--uart",
             "1=pty", "--baud", "1=9600", "--console", "stderr", "--input", "keys.txt"},
            &o, &error))
      << error;
  EXPECT_EQ(o.speed, 0.0);
  EXPECT_TRUE(o.has_for);
  EXPECT_EQ(o.for_seconds, 10.0);
  EXPECT_EQ(sim::describe(o.uart[2]), "file:/tmp/l.txt");
  EXPECT_EQ(o.uart[0].kind, Kind::kNull);
  EXPECT_EQ(o.uart[1].kind, Kind::kPty);
  EXPECT_EQ(o.uart[1].bit_rate, 9600U);
  EXPECT_EQ(o.console.kind, Kind::kStderr);
  EXPECT_EQ(o.input_file, "keys.txt");
  ASSERT_TRUE(parse({"--speed=2.5", "--help"}, &o, &error));
  EXPECT_EQ(o.speed, 2.5);
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(
      parse({"--vcd-step", "1us", "--vcd-analog", "a.vcd", "--vcd-step=100 ns"}, &o, &error))
      << error;
  // 100 ns is 100,000 ps; the earlier 1us would have given 1,000,000. The case also covers a blank
  // between number and unit.
  EXPECT_EQ(o.vcd_step_ps, 100'000U) << "the last one given";
  EXPECT_EQ(o.vcd_analog_path, "a.vcd");
  // --out places the outputs' relative paths, not the absolute ones, not the inputs.
  ASSERT_TRUE(
      parse({"--out", "run", "--csv", "c.csv", "--uart", "3=file:/tmp/p.txt", "--input", "k.keys"},
            &o, &error))
      << error;
  // This path comes from the defaults, not from the command line, which shows that --out reaches
  // default output files as well.
  EXPECT_EQ(o.uart[2].path, "run/log.txt");
  EXPECT_EQ(o.uart[3].path, "/tmp/p.txt");
  EXPECT_EQ(o.console.path, "run/console.txt");
  EXPECT_EQ(o.csv_path, "run/c.csv");
  EXPECT_EQ(o.input_file, "k.keys");
}

TEST(BenchOptions, BadCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // "--for --uart" must not swallow the next option as its value, whereas "-1" is taken as a value
  // and refused as a number. "1e400" lies beyond the range of a double and still has to be
  // reported as too long. A speed of 0 is refused although --fast stores just that.
  const Case cases[] = {
      {{"--for"}, "--for needs a value"},
      {{"--for", "--uart", "0=null"}, "--for needs a value"},
      {{"--for", "2e11"}, "--for 2e11 is too long: a run lasts at most 10000000000 s"},
      {{"--for", "1e400"}, "--for 1e400 is too long"},
      {{"--for", "ten"}, "--for needs a number of seconds"},
      {{"--for", "-1"}, "--for needs a number of seconds"},
      {{"--speed", "0"}, "--speed needs a factor"},
      {{"--uart", "4=null"}, "--uart needs N=ENDPOINT"},
      {{"--uart", "0=tty"}, "'tty' is not an endpoint"},
      {{"--uart", "0=file:"}, "'file:' is not an endpoint"},
      {{"--console", "pty"}, "'pty' is not an endpoint"},
      {{"--baud", "2=fast"}, "--baud needs N=RATE"},
      {{"--fast=1"}, "--fast takes no value"},
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"fast"}, "'fast' is not an option"},
      {{"--vcd-step", "3ns"}, "--vcd-step needs 1, 10 or 100 with ps, ns, us or ms, or 1s"},
      {{"--vcd-step", "10s"}, "--vcd-step needs"},
  };
  for (const Case& c : cases) {
    bench::Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.error;
    // The expected text may stand anywhere in the message, so a case can give just its telling
    // part.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The script mixes CRLF and LF line ends, and its comment and blank line yield no entries. Only
// the first blank after the time separates; later ones belong to the bytes.
TEST(InputScript, EntriesCarryTheirTimesAndUnescapedBytes) {
  std::vector<bench::InputEntry> e;
  std::string error;
  ASSERT_TRUE(
      bench::parse_input_script("# menu, then manual mode\r\n"
                                "0.5 M\n"
                                "\n"
                                "1.25 \\x1b[A\\r\n"
                                "2 a b\\x20\\\\\\101\\e\n",
                                &e, &error))
      << error;
  ASSERT_EQ(e.size(), 3U);
  EXPECT_EQ(e[0].seconds, 0.5);
  EXPECT_EQ(e[0].bytes, "M");
  EXPECT_EQ(e[1].seconds, 1.25);
  EXPECT_EQ(e[1].bytes, "\x1b[A\r");
  EXPECT_EQ(e[1].line, 4);
  // The escapes give, in turn, a blank from \x20, one backslash, 'A' from octal 101 and ESC from
  // \e.
  EXPECT_EQ(e[2].bytes, "a b \\A\x1b");
}

TEST(InputScript, ABadLineIsNamedByItsNumber) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"1 a\nsoon b\n", "line 2: 'soon' is not a time"},
      {"1 a\n2\n", "line 2: expected 'SECONDS BYTES'"},
      {"1 a\n 2 b\n", "line 2: expected 'SECONDS BYTES'"},
      {"2 a\n1 b\n", "line 2: time 1 is before the previous entry's"},
      {"1 \\q\n", "line 1: unknown escape '\\q'"},
      {"1 \\xZZ\n", "line 1: \\x needs one or two hex digits"},
      {"1 abc\\\n", "line 1: a '\\' ends the line"},
      {"-1 a\n", "line 1: '-1' is not a time"},
      {"1 \n", "line 1: no bytes after the time"},
      {"wait 1e300\n", "line 1: wait 1e300 is too far: a script's times reach at most"},
      {"1 a\n+6e9 b\n+6e9 c\n", "line 3: +6e9 is too far"},
      {"2e10 a\n", "line 1: time 2e10 is too far"},
      {"expect dac = 0 within 1e11\n", "line 1: within 1e11 is too far"},
  };
  for (const Case& c : cases) {
    std::vector<bench::InputEntry> e;
    std::string error;
    EXPECT_FALSE(bench::parse_input_script(c.script, &e, &error)) << c.script;
    // Unlike the command line's errors, these must begin with the expected text, so the line
    // number has to come first.
    EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
  }
}

}  // namespace
