// Scripted sessions on the virtual bench as a person runs them: sessions
// that pass, one whose check fails, mistakes in settings and scripts, a
// session recorded from pseudo-terminals and replayed, and the pacing after
// the bench was stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace {

using benchtest::fs::path;

// Runs the bench program as a separate process in a temporary folder and judges it from outside:
// by its exit status, its standard error, the files it leaves and the pseudo-terminals it opens.
// The table of SessionCase rows drives runs that go from start to end in one call. The later tests
// either do the same or start the bench with spawn_bench, wait for a text that shows it is ready,
// act on it while it runs, and collect it with wait_bench before the final reading of its files.
// The tests remove their folders on their last line, so an assertion that ends one early leaves
// its folder behind to look at.
struct SessionCase {
  const char* name;
  std::vector<std::string> args;  // "@SRC/" stands for the source folder
  const char* file;               // written into the run's folder when set
  const char* text;
  int status;
  std::vector<std::string> err;  // each of these on standard error
};

// GoogleTest finds this function by its name and the type of its argument and uses it to print a
// parameter. Without it a case would be shown as the raw bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) {
  *os << c.name;
}

class Session : public testing::TestWithParam<SessionCase> {};

TEST_P(Session, EndsWithItsStatusAndSaysWhy) {
  const SessionCase& c = GetParam();
  // A folder for each case lets the rows use plain relative names such as "hot.keys" without
  // meeting the files of another case.
  const path dir = benchtest::temp_dir();
  // Rows without a file of their own have null for both the name and the text. A row that sets the
  // name must set the text too.
  if (c.file != nullptr) benchtest::write_file(dir / c.file, c.text);
  std::vector<std::string> args;
  for (std::string a : c.args) {
    // The first five characters, "@SRC/", are replaced by the source folder, since the bench runs
    // in a temporary one: "@SRC/tests/x" becomes "tests/x" below the source folder. Other
    // arguments pass unchanged, and the prefix counts at the start of an argument only.
    if (a.rfind("@SRC/", 0) == 0) a = (benchtest::source_dir() / a.substr(5)).string();
    args.push_back(a);
  }
  const benchtest::Result r = benchtest::run_bench(dir, args);
  // The status is checked without ending the test, so that the texts below are still compared and
  // a failure shows both.
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& e : c.err)
    EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
  benchtest::fs::remove_all(dir);
}

// Must stand above the table: variables of one source file are initialized from top to bottom, and
// the rows below join this string with file names while they are built. The "@SRC/" in it is
// replaced later, when the test runs.
const std::string kSessions = "@SRC/tests/bench/sessions/";

// The rows fall into three groups by status. 0 is a run that ended by its limit or by quit, 1 is a
// run with a check that failed or never came true, and 2 is a refused setting, script or option,
// or an output that could not be written. The texts are fragments searched for one by one, which
// leaves room for times and device numbers that vary. The last argument makes the row's name part
// of the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bench, Session,
    testing::Values(
        SessionCase{"ManualModeOutputsAndBackToTheMenu",
                    {"--fast", "--for", "60", "--input", kSessions + "manual.keys"},
                    nullptr,
                    nullptr,
                    0,
                    {"of virtual time (quit in "}},
        SessionCase{"PidControlHeatsThePlantToItsSetpoint",
                    {"--fast", "--for", "900", "--input", kSessions + "pid_heat.keys"},
                    nullptr,
                    nullptr,
                    0,
                    {"quit in "}},
        SessionCase{
            "TheExampleBenchsTimelineReachesTheFirmware",
            {"--fast", "--for", "700", "--bench", "@SRC/tools/tavrel-sim/examples/classroom.bench",
             "--input", kSessions + "classroom.keys"},
            nullptr,
            nullptr,
            0,
            {"quit in "}},
        SessionCase{"AFailedCheckSaysWhereAndShowsTheScreen",
                    {"--fast", "--for", "60", "--input", kSessions + "deliberately_failing.keys"},
                    nullptr,
                    nullptr,
                    1,
                    {"(a check failed)", "check failed: ",
                     "deliberately_failing.keys:4: expect screen \"Menu control manual\" "
                     "within 3: not true by ",
                     "; the screen:\n 1|VT100 Emulacion basica...", "\n 6|Menu principal\n"}},
        SessionCase{"ACheckStillWaitingWhenTheRunEndsFails",
                    {"--fast", "--for", "5", "--input", "hot.keys"},
                    "hot.keys",
                    "expect plant > 90 within 600\n",
                    1,
                    {"hot.keys:1: expect plant > 90 within 600: the run ended at 5.000 s (--for 5 "
                     "reached) before it came true; plant was 22 C"}},
        SessionCase{
            "APortCheckShowsWhatThePortSentInstead",
            {"--fast", "--for", "10", "--input", "log.keys"},
            "log.keys",
            "expect log \"Sensores DS18B20 inicializados.\" within 1\n"
            "expect log \"Menu principal\" within 3\n",
            1,
            {"log.keys:2: expect log \"Menu principal\" within 3: not true by ",
             "the log since its last match ended with:\n", "  Log Uart2 @19200 #: 2, SysTime: "}},
        SessionCase{"ABadSettingsFileStopsTheBenchBeforeItStarts",
                    {"--bench", "bad.bench", "--input", "none.keys"},
                    "bad.bench",
                    "[sensor 1]\nat = plant\nbits = 13\n",
                    2,
                    {"tavrel-sim: bad.bench:3: in [sensor 1], 'bits = 13': bits needs a resolution "
                     "from 9 to 12, not '13'"}},
        SessionCase{"ABadScriptLineStopsTheBenchBeforeItStarts",
                    {"--fast", "--input", "bad.keys"},
                    "bad.keys",
                    "0.5 m\nexpect pin heater = 1\n",
                    2,
                    {"tavrel-sim: bad.keys:2: expect pin needs power, control, hot or cold, not "
                     "'heater'"}},
        SessionCase{"AScriptThatNeverEndsIsRefused",
                    {"--fast", "--input", "/dev/zero"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot read the input script /dev/zero: it is longer than 8 "
                     "MiB"}},
        SessionCase{"ASettingsFileOfNoiseIsRefused",
                    {"--fast", "--bench", "/dev/urandom"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot read the settings file /dev/urandom: it is longer than 1 "
                     "MiB"}},
        SessionCase{"AFolderIsNoScript",
                    {"--fast", "--input", "."},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot read the input script .: it is a folder"}},
        SessionCase{"AFolderIsNoSettingsFile",
                    {"--fast", "--bench", "."},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot read the settings file .: it is a folder"}},
        SessionCase{"AMissingScriptGivesTheSystemsReason",
                    {"--fast", "--input", "missing.keys"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot read the input script missing.keys: No such file or "
                     "directory"}},
        SessionCase{"AWaitPastWhatVirtualTimeHoldsIsRefused",
                    {"--fast", "--input", "long.keys"},
                    "long.keys",
                    "wait 1e300\n",
                    2,
                    {"tavrel-sim: long.keys:1: wait 1e300 is too far: a script's times reach at "
                     "most 10000000000 s"}},
        SessionCase{"ASettingsTimePastWhatVirtualTimeHoldsNamesTheFile",
                    {"--fast", "--bench", "far.bench"},
                    "far.bench",
                    "[timeline]\nat 1e308 h: ambient 30\n",
                    2,
                    {"tavrel-sim: far.bench:2: in [timeline], 'at 1e308 h: ambient 30': '1e308 h' "
                     "is too far"}},
        SessionCase{"ARunPastWhatVirtualTimeHoldsIsRefused",
                    {"--fast", "--for", "2e11"},
                    nullptr,
                    nullptr,
                    2,
                    {"--for 2e11 is too long: a run lasts at most 10000000000 s"}},
        SessionCase{"APortsFileOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "2", "--uart", "0=null", "--uart", "2=file:/dev/full"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot write UART2's file /dev/full: No space left on device "
                     "(output lost)"}},
        SessionCase{"TheCsvTraceOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "2", "--uart", "0=null", "--csv", "/dev/full"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot write the CSV trace /dev/full: No space left on device "
                     "(output lost)"}},
        SessionCase{"TheVcdTraceOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "2", "--uart", "0=null", "--vcd", "/dev/full"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot write the VCD trace /dev/full: No space left on device "
                     "(output lost)"}},
        SessionCase{"TheConsolesFileOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "2", "--uart", "0=null", "--console", "file:/dev/full"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot write the debug console's file /dev/full: No space left "
                     "on device (output lost)"}},
        SessionCase{"TheKeyRecordOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "2", "--uart", "0=null", "--record", "/dev/full"},
                    nullptr,
                    nullptr,
                    2,
                    {"tavrel-sim: cannot write the key record /dev/full: No space left on device "
                     "(output lost)"}},
        SessionCase{"TheJunitReportOnAFullDiskEndsWithStatus2",
                    {"--fast", "--for", "1", "--uart", "0=null", "--input", "q.keys", "--junit",
                     "/dev/full"},
                    "q.keys",
                    "quit\n",
                    2,
                    {"tavrel-sim: cannot write the JUnit report /dev/full: No space left on device "
                     "(output lost)"}},
        SessionCase{"AJunitReportNeedsAScript",
                    {"--fast", "--junit", "j.xml"},
                    nullptr,
                    nullptr,
                    2,
                    {"--junit reports the checks of an --input script, and there is none"}},
        SessionCase{"TimingViolationsNameTheInjectedFault",
                    {"--fast", "--for", "6", "--uart", "0=null", "--fault", "hold-low@2", "--fault",
                     "release@3"},
                    nullptr,
                    nullptr,
                    0,
                    {"1-Wire timing violations seen by the sensors: ",
                     "; all while injected faults were in force: line low\n"}},
        SessionCase{"ABreakOnTheOperatorLineLeavesTheMenuWorking",
                    {"--fast", "--for", "30", "--uart", "0=null", "--input", "brk.keys"},
                    "brk.keys",
                    "expect screen \"Seleccione una opcion:\" within 5\n"
                    "break 3\n"
                    "+0.2 m\n"
                    "expect screen \"Menu control manual\" within 2\n"
                    "break @uart2\n"
                    "quit\n",
                    0,
                    {"(quit in brk.keys)"}},
        SessionCase{"WithoutATerminalOrScriptTheOperatorGetsAPseudoTerminal",
                    {"--fast", "--for", "1"},
                    nullptr,
                    nullptr,
                    0,
                    {"standard input is not a terminal: the operator terminal goes to a "
                     "pseudo-terminal",
                     "UART0 (operator terminal) on /dev/pts/", "picocom -b 19200 /dev/pts/"}}),
    [](const testing::TestParamInfo<SessionCase>& i) { return std::string(i.param.name); });

// Writes `keys` on a pseudo-terminal one at a time, `gap` apart.
void type(int fd, const std::string& keys, double gap) {
  // The pause follows every key, the last one included, so a call takes about the number of keys
  // times the gap: six keys at 0.1 s take 0.6 s.
  for (char k : keys) {
    // A failed assertion returns from this function only; the test that called it is marked as
    // failed but goes on.
    ASSERT_EQ(write(fd, &k, 1), 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(gap));
  }
}

TEST(Record, ASessionTypedOnPseudoTerminalsReplaysByteForByte) {
  const path live = benchtest::temp_dir();
  // At ten times real speed, 40 virtual seconds last about 4 s. The pauses below add up to about
  // 2.5 s, so the keys arrive before the run ends. Longer pauses or more keys need a larger --for
  // here and in the replay.
  const pid_t pid =
      benchtest::spawn_bench(live, {"--speed", "10", "--for", "40", "--uart", "0=pty", "--uart",
                                    "1=pty", "--record", "keys.txt", "--csv", "bench.csv"});
  // Waits for the line of the second port, because the paths of both ports are taken from this one
  // text.
  const std::string err = benchtest::wait_for_text(live / "stderr.txt", "UART1 (", 10);
  const std::string op = benchtest::pty_path(err, 0);
  const std::string spare = benchtest::pty_path(err, 1);
  ASSERT_FALSE(op.empty()) << err;
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int fd = open(op.c_str(), O_RDWR | O_NOCTTY);
  const int fd1 = open(spare.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_GE(fd1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The manual mode, heat on, a second plot set-up block, out again; noise on
  // the unused port.
  type(fd, "m", 0.2);
  // A gap of 0.1 s here is about one virtual second at this speed, which spreads the keys over
  // different times in the record.
  type(fd, "POHMMM", 0.1);
  type(fd1, "hello", 0.02);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  type(fd, "Sx", 0.2);
  // No signal is sent: the bench ends by itself when --for is reached. The descriptors are closed
  // after that, so the ports stay open on this side for the whole run.
  EXPECT_EQ(benchtest::wait_bench(pid), 0) << benchtest::read_file(live / "stderr.txt");
  close(fd);
  close(fd1);
  // Read after the process has ended, when the record is complete.
  const std::string keys = benchtest::read_file(live / "keys.txt");
  EXPECT_NE(keys.find(" m\n"), std::string::npos) << keys;
  // Only the first letter is looked for, as the rest of "hello" may be split over several recorded
  // lines.
  EXPECT_NE(keys.find("@uart1 h"), std::string::npos) << keys;

  const path replay = benchtest::temp_dir();
  // The keys now come from the record alone. The length must be the same as in the live run, or
  // the files compared below would cover different stretches of virtual time; the speed may
  // differ, as the record holds virtual times.
  const benchtest::Result r = benchtest::run_bench(
      replay, {"--fast", "--for", "40", "--input", (live / "keys.txt").string(), "--uart", "0=null",
               "--csv", "bench.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The search starts at offset 100 to pass over the title near the start of the file, so a hit
  // belongs to a later block.
  EXPECT_NE(benchtest::read_file(live / "plot.txt").find("!TITL", 100), std::string::npos)
      << "the S key's block";
  for (const char* f : {"log.txt", "plot.txt", "console.txt", "bench.csv"}) {
    const std::string a = benchtest::read_file(live / f), b = benchtest::read_file(replay / f);
    // Two empty files would count as equal below, so a file that was never filled is caught here.
    EXPECT_FALSE(a.empty()) << f;
    // Compared inside EXPECT_TRUE so that a difference prints the two sizes and not the whole
    // files.
    EXPECT_TRUE(a == b) << f << " differs: " << a.size() << " and " << b.size() << " bytes";
  }
  benchtest::fs::remove_all(live);
  benchtest::fs::remove_all(replay);
}

// The last time in the CSV trace, as the bench has written it out so far.
double last_csv_time(const path& csv) {
  const std::string s = benchtest::read_file(csv);
  // Starting at the second last character skips the line end that closes the file, so the newline
  // found is the one before the last row. In "time\n0.05,1\n", 12 characters long, the search
  // starts at 10 and finds 4, and the number is read from 5 on.
  const size_t end = s.rfind('\n', s.size() > 1 ? s.size() - 2 : 0);
  // With no line end before the last row there is no data yet, and -1 stays below any time a
  // caller waits for. atof stops at the first comma, so the rest of the row does not matter.
  return end == std::string::npos ? -1 : std::atof(s.c_str() + end + 1);
}

TEST(Pacing, AStoppedBenchResumesAtSpeedWithoutRacingToCatchUp) {
  const path dir = benchtest::temp_dir();
  // A row every 0.05 s makes the trace a clock that can be read from outside: the two seconds
  // measured below are about 40 rows.
  const pid_t pid = benchtest::spawn_bench(
      dir, {"--for", "30", "--uart", "0=null", "--csv", "t.csv", "--csv-interval", "0.05"});
  // Stopped once it runs: its trace has begun (within 30 s on any machine).
  for (int i = 0; i < 3000 && last_csv_time(dir / "t.csv") < 0.3; ++i) {
    // 3000 turns of 10 ms are the 30 s named above.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends when its turns are used up, so the time is checked once more before the
  // bench is stopped.
  ASSERT_GE(last_csv_time(dir / "t.csv"), 0.3) << "the bench never ran";
  // SIGSTOP cannot be caught or ignored. The bench gets no chance to note that it is being stopped
  // and can only find the gap in time afterwards.
  kill(pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Both readings are taken after SIGCONT, so their difference covers running time alone and the 3
  // s of standstill are not part of it.
  const double a = last_csv_time(dir / "t.csv");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double b = last_csv_time(dir / "t.csv");
  // Ends the run ahead of its 30 s. The bench treats this signal as an ordinary end, hence status
  // 0 and the words looked for below.
  kill(pid, SIGTERM);
  EXPECT_EQ(benchtest::wait_bench(pid), 0);
  // Two wall seconds are two virtual seconds: not the three missed on top,
  // not a standstill. Wide bounds for a loaded machine.
  EXPECT_GT(b - a, 1.2);
  EXPECT_LT(b - a, 2.8);
  EXPECT_NE(benchtest::read_file(dir / "stderr.txt").find("(signal TERM)"), std::string::npos);
  benchtest::fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(Outputs, OutPutsThemInOneFolderAndTheRecordsReplayKeepsThem) {
  const path dir = benchtest::temp_dir();
  const benchtest::Result r =
      benchtest::run_bench(dir, {"--fast", "--for", "3", "--uart", "0=null", "--out", "run",
                                 "--record", "keys.txt", "--csv", "c.csv", "--vcd", "t.vcd"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first three names are not given on the command line, the other three are; --out has to
  // move both sorts into its folder.
  for (const char* f : {"log.txt", "plot.txt", "console.txt", "c.csv", "t.vcd", "keys.txt"}) {
    EXPECT_TRUE(benchtest::fs::exists(dir / "run" / f)) << f;
    EXPECT_FALSE(benchtest::fs::exists(dir / f)) << f << " outside the folder";
  }
  // The record's replay line, run as it stands, writes elsewhere.
  const std::string keys = benchtest::read_file(dir / "run" / "keys.txt");
  const size_t at = keys.find("#   tavrel-sim ");
  ASSERT_NE(at, std::string::npos) << keys;
  // 15 is the length of the text searched for above, so the line starts with the first argument
  // after the program's name and stops before the line end.
  const std::string line = keys.substr(at + 15, keys.find('\n', at) - at - 15);
  EXPECT_NE(line.find("--input run/keys.txt --out run/keys-replay"), std::string::npos) << line;
  std::vector<std::string> args;
  for (size_t from = 0; from < line.size();) {
    // At the last word find returns npos, and min turns that into the length of the line. For
    // "--fast --for 3" the blanks are at 6 and 12, then 14 stands for the end; the next start is
    // 15, beyond the line, and the loop stops. Words are split at single blanks and quotes have no
    // meaning here.
    const size_t blank = std::min(line.find(' ', from), line.size());
    args.push_back(line.substr(from, blank - from));
    from = blank + 1;
  }
  // Kept in memory before the replay starts, so that a replay writing over the recorded run's log
  // would show.
  const std::string log = benchtest::read_file(dir / "run" / "log.txt");
  // Run in the same folder as the first time, because the paths in the replay line are relative to
  // it.
  const benchtest::Result replay = benchtest::run_bench(dir, args);
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(benchtest::read_file(dir / "run" / "log.txt"), log) << "the recorded run's log kept";
  EXPECT_EQ(benchtest::read_file(dir / "run" / "keys-replay" / "log.txt"), log)
      << "and the replay's the same";
  benchtest::fs::remove_all(dir);
}

// A heap too small for the start-up leaves a station that runs on without
// some of its parts; the words at the end say that the heap ran out, and a
// run with the whole heap says nothing of it.
TEST(Outputs, AKernelHeapTooSmallIsNamedAtTheEnd) {
  const path dir = benchtest::temp_dir();
  const benchtest::Result small =
      benchtest::run_bench(dir, {"--fast", "--for", "3", "--uart", "0=null", "--heap", "4000"});
  EXPECT_EQ(small.status, 0) << small.err;
  // The number of refused allocations is part of the text, so a change in what the firmware
  // allocates at its start can change it and call for a new number here.
  EXPECT_NE(small.err.find("the kernel heap ran out: 2 allocations were refused (heap of 4000 "
                           "bytes)"),
            std::string::npos)
      << small.err;
  const benchtest::Result whole =
      benchtest::run_bench(dir, {"--fast", "--for", "3", "--uart", "0=null"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  // Looks for a shorter piece than above, so that the message is noticed with any count and any
  // heap size.
  EXPECT_EQ(whole.err.find("heap ran out"), std::string::npos) << whole.err;
  benchtest::fs::remove_all(dir);
}

TEST(Outputs, VersionNamesTheProgram) {
  const path dir = benchtest::temp_dir();
  const benchtest::Result r = benchtest::run_bench(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  // Only the start is compared, on standard output, so any version that begins with "1." passes.
  EXPECT_EQ(r.out.rfind("tavrel-sim 1.", 0), 0U) << r.out;
  benchtest::fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(Junit, ReportsEachCheckWithItsLineAndWhatWasThereInstead) {
  const path dir = benchtest::temp_dir();
  benchtest::write_file(dir / "s.keys",
                        "expect screen \"Seleccione una opcion:\" within 5\n"
                        "# the manual mode was never asked for\n"
                        "expect screen \"Menu control manual\" within 1\n"
                        "expect log \"<never>\"\n");
  const benchtest::Result r = benchtest::run_bench(
      dir, {"--fast", "--for", "30", "--uart", "0=null", "--input", "s.keys", "--junit", "j.xml"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string x = benchtest::read_file(dir / "j.xml");
  // The second check waits its full second and fails, which ends the run, so the third is reported
  // as skipped with a time of 0.000. The time of the first is left open, as it depends on when the
  // menu appears. Quotes and angle brackets from the script must appear as XML entities.
  for (const char* want :
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<testsuite name=\"s.keys\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\"",
        "name=\"line 1: expect screen &quot;Seleccione una opcion:&quot; within 5\" time=\"",
        "name=\"line 3: expect screen &quot;Menu control manual&quot; within 1\" time=\"1.000\">",
        "<failure message=\"not true by ", "13|Seleccione una opcion:\n",
        "name=\"line 4: expect log &quot;&lt;never&gt;&quot;\" time=\"0.000\">\n"
        "      <skipped message=\"the run ended before this check\"/>"}) {
    EXPECT_NE(x.find(want), std::string::npos) << want << "\n" << x;
  }
  EXPECT_NE(r.err.find("JUnit report"), std::string::npos) << r.err;
  benchtest::fs::remove_all(dir);
}

}  // namespace

namespace {

// What a terminal program reads from `fd` until `text` shows, for up to
// `seconds`.
std::string read_until(int fd, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string got;
  // The whole text gathered so far is searched each time, so a text split between two reads is
  // still found.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to look at the deadline even when nothing arrives.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  // After the deadline this returns whatever has come, without the text, so callers have to look
  // for it themselves.
  return got;
}

TEST(LateOpen, ATerminalProgramOpeningTheOperatorPortLateSeesTheScreen) {
  const path dir = benchtest::temp_dir();
  const pid_t pid = benchtest::spawn_bench(dir, {"--uart", "0=pty", "--for", "600"});
  const std::string err = benchtest::wait_for_text(dir / "stderr.txt", "UART0 (", 60);
  const std::string op = benchtest::pty_path(err, 0);
  ASSERT_FALSE(op.empty()) << err;
  // First read as it comes, until the firmware has drawn its menu.
  const int first = open(op.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(first, 0);
  // Reading until the menu is complete makes sure that the second opening really is a late one.
  ASSERT_NE(read_until(first, "Seleccione una opcion:", 60).find("Seleccione"), std::string::npos);
  close(first);
  // Then opened and flushed as picocom and minicom do: the screen comes again.
  const int fd = open(op.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Drops bytes that were waiting before this point, so that the menu found next is not left over
  // from the first opening.
  tcflush(fd, TCIOFLUSH);
  const std::string got = read_until(fd, "Seleccione una opcion:", 60);
  close(fd);
  // The sequence resets the text attributes and clears the screen. What came before it is cut off,
  // so the menu line must be part of the redraw itself.
  const size_t redraw = got.find("\x1b[0m\x1b[2J");
  ASSERT_NE(redraw, std::string::npos) << "a redraw on opening: " << got;
  const std::string seen = got.substr(redraw);
  // The cursor is sent to row 6, column 1, the same row on which the dump of the failed check in
  // the table above shows this title.
  EXPECT_NE(seen.find("\x1b[6;1HMenu principal"), std::string::npos) << seen;
  kill(pid, SIGTERM);
  EXPECT_EQ(benchtest::wait_bench(pid), 0);
  benchtest::fs::remove_all(dir);
}

}  // namespace
