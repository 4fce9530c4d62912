// The web bench's parts that decide what passes: bench commands, frames
// from a station, the chart's points, the token and Origin checks, the key
// budget.
#include <gtest/gtest.h>

#include "chart_feed.h"
#include "command.h"
#include "frame.h"
#include "key_budget.h"
#include "security.h"
#include "static_files.h"

namespace {

using web::Command;

// Parses each line and compares the outcome with its row. Values out of range are refused, not
// clamped: speed 100, sensor 0 or 9, a negative hold. So are a fractional sensor, nan, 1e999,
// which overflows a double, and trailing text as in 20x.
TEST(WebCommand, AcceptsTheBenchCommandsAndRefusesTheRest) {
  struct Case {
    const char* line;
    bool ok;
    // For a refused line the kind, sensor and value are fillers: the loop moves on before
    // comparing them.
    Command::Kind kind;
    int sensor;
    double value;
  };
  const Case cases[] = {
      {"speed 1", true, Command::Kind::kSpeed, 0, 1},
      {"speed 10", true, Command::Kind::kSpeed, 0, 10},
      {"pause", true, Command::Kind::kPause, 0, 0},
      {"unplug 2", true, Command::Kind::kUnplug, 2, 0},
      {"plug 1", true, Command::Kind::kPlug, 1, 0},
      {"hold-low", true, Command::Kind::kHoldLow, 0, 0},
      {"hold-low 2.5", true, Command::Kind::kHoldLow, 0, 2.5},
      {"release", true, Command::Kind::kRelease, 0, 0},
      {"bit-errors 1 0.01", true, Command::Kind::kBitErrors, 1, 0.01},
      {"ambient -5", true, Command::Kind::kAmbient, 0, -5},
      {"speed 100", false, {}, 0, 0},
      {"speed", false, {}, 0, 0},
      {"unplug 0", false, {}, 0, 0},
      {"unplug 9", false, {}, 0, 0},
      {"unplug 1.5", false, {}, 0, 0},
      {"hold-low -1", false, {}, 0, 0},
      {"bit-errors 1 2", false, {}, 0, 0},
      {"ambient nan", false, {}, 0, 0},
      {"ambient 1e999", false, {}, 0, 0},
      {"ambient 20x", false, {}, 0, 0},
      {"pause now", false, {}, 0, 0},
      {"", false, {}, 0, 0},
      {"rm -rf /", false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<Command> got = web::parse_command(c.line, &error);
    ASSERT_EQ(got.has_value(), c.ok) << "'" << c.line << "': " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(got->kind, c.kind) << c.line;
    EXPECT_EQ(got->sensor, c.sensor) << c.line;
    EXPECT_DOUBLE_EQ(got->value, c.value) << c.line;
  }
}

// Feeds three frames in two pieces and drains the reader after each, so a frame cut by the split
// must stay buffered until the second add completes it. The empty status frame still counts as an
// item.
TEST(WebFrame, ReassemblesFramesSplitAnywhereAndStopsAtAnOversizedHeader) {
  const std::string stream = web::encode_frame(web::Frame::kTerminal, "\x1b[2J menu") +
                             web::encode_frame(web::Frame::kStatus, "") +
                             web::encode_frame(web::Frame::kLog, std::string(5000, 'x'));
  for (size_t cut = 0; cut <= stream.size(); cut += 7) {
    web::FrameReader r;
    r.add(stream.substr(0, cut));
    std::vector<web::FrameReader::Item> items;
    while (auto i = r.next()) items.push_back(*i);
    r.add(stream.substr(cut));
    while (auto i = r.next()) items.push_back(*i);
    ASSERT_EQ(items.size(), 3U) << "cut at " << cut;
    EXPECT_EQ(items[0].type, web::Frame::kTerminal);
    EXPECT_EQ(items[0].payload, "\x1b[2J menu");
    EXPECT_EQ(items[1].payload, "");
    EXPECT_EQ(items[2].payload.size(), 5000U);
  }
  web::FrameReader r;
  // The literal ends before abc because a hex escape takes every hex digit after it: \x7fabc would
  // be read as one escape.
  r.add(std::string("T\xff\xff\xff\x7f", 5) + "abc");
  // An empty result alone could also mean an incomplete frame; broken() tells the two apart.
  EXPECT_FALSE(r.next());
  EXPECT_TRUE(r.broken());
}

// Drives the feed through its three inputs: plotter bytes with their time, console text, and the
// screen that shows the setpoint. A carriage return completes a point, which carries the block
// reading and setpoint known by then, or null for one not yet seen.
TEST(WebChart, APointPerPlotLineWithTheBlockReadingAndTheSetpointShown) {
  sim::Vt100Screen screen;
  web::ChartFeed feed(screen);
  const auto plot = [&feed](const std::string& s, double t) {
    for (const char c : s) feed.plot_byte(c, t);
  };
  // The set-up block makes no points; before any console line there is no block reading.
  plot("!TITL bench\r!PLOT ON\r 22.00\r", 1.0);
  // The block reading is the #2 value, 23.50. The second line, split inside 1624 across two calls,
  // has whole numbers only and must leave 23.50 in place.
  feed.console_text("Temperature #1:  22.00 \t#2:  23.50\nTemperature #1: 812 \t#2: 1");
  feed.console_text("624\n");
  screen.feed("\x1b[15;38HConsigna oC      [  0.0 ]");  // the frame before its value
  plot(" 22.10\r", 1.5);
  screen.feed("\x1b[15;38HConsigna oC      [ 30.0 ]");
  plot(" 2", 2.0);
  // Completes the 2 sent at 2.0 s into 22.25; the point is stamped 2.5 s, the time of its carriage
  // return.
  plot("2.25\r-1.50\r", 2.5);
  std::vector<web::ChartPoint> p = feed.take();
  ASSERT_EQ(p.size(), 4U);
  EXPECT_FALSE(p[0].block_c);
  EXPECT_FALSE(p[0].setpoint_c);
  EXPECT_FALSE(p[1].setpoint_c);
  p.erase(p.begin() + 1);
  EXPECT_DOUBLE_EQ(p[1].t_s, 2.5);
  EXPECT_DOUBLE_EQ(p[1].plant_c, 22.25);
  EXPECT_DOUBLE_EQ(*p[1].block_c, 23.5);  // the tick-count line is not a reading
  EXPECT_DOUBLE_EQ(*p[1].setpoint_c, 30.0);
  EXPECT_DOUBLE_EQ(p[2].plant_c, -1.5);
  EXPECT_EQ(web::to_json(p[0]), "{\"t\":1.000,\"plant\":22.000,\"block\":null,\"sp\":null}");
  EXPECT_TRUE(feed.take().empty());
}

// Parameter and cookie names must match whole, so xtoken and my_tavrel_token find nothing and give
// an empty string. An origin matches when the part after its scheme equals the host, port included
// and letter case ignored.
TEST(WebSecurity, TokenCookieAndOriginChecks) {
  EXPECT_EQ(web::query_value("a=1&token=abc&b=2", "token"), "abc");
  EXPECT_EQ(web::query_value("xtoken=abc", "token"), "");
  EXPECT_EQ(web::query_value("", "token"), "");
  EXPECT_EQ(web::cookie_value("x=1; tavrel_token=s3cret; y=2", "tavrel_token"), "s3cret");
  EXPECT_EQ(web::cookie_value("my_tavrel_token=no", "tavrel_token"), "");
  EXPECT_TRUE(web::same_secret("abcdef", "abcdef"));
  EXPECT_FALSE(web::same_secret("abcdef", "abcdeg"));
  EXPECT_FALSE(web::same_secret("abc", "abcdef"));
  EXPECT_TRUE(web::origin_matches("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(web::origin_matches("http://Bench.Local:80", "bench.local:80"));
  EXPECT_FALSE(web::origin_matches("http://127.0.0.1:8081", "127.0.0.1:8080"));
  EXPECT_FALSE(web::origin_matches("http://evil.example", "127.0.0.1:8080"));
  EXPECT_FALSE(web::origin_matches("null", "127.0.0.1:8080"));
  // Two empty hosts are equal, yet an origin without a host must still be refused.
  EXPECT_FALSE(web::origin_matches("http://", ""));
  for (const char* h : {"localhost", "localhost:8080", "127.0.0.1:80", "127.1.2.3", "[::1]:8080"}) {
    EXPECT_TRUE(web::loopback_host(h)) << h;
  }
  // A name that merely begins with localhost or a loopback address is refused, as is text after
  // the closing bracket.
  for (const char* h : {"evil.example", "127.0.0.1.evil.example", "127.evil", "[::2]:80", "[::1]x",
                        "localhost.evil:80", "10.0.0.1", ""}) {
    EXPECT_FALSE(web::loopback_host(h)) << h;
  }
  const std::string a = web::random_hex(16), b = web::random_hex(16);
  EXPECT_EQ(a.size(), 32U);
  EXPECT_NE(a, b);
}

// URLs must match a table entry exactly: a trailing slash, a doubled slash or another letter case
// finds nothing.
TEST(WebStaticFiles, OnlyTheTableIsServed) {
  EXPECT_EQ(web::static_file("/", "W", "V")->path, "W/index.html");
  EXPECT_EQ(web::static_file("/vendor/xterm.js", "W", "V")->path, "V/@xterm/xterm/lib/xterm.js");
  for (const char* url : {"/../etc/passwd", "/vendor/", "/app.js/", "//app.js", "/APP.JS", ""}) {
    EXPECT_FALSE(web::static_file(url, "W", "V")) << url;
  }
}

// The budget refills at 200 a second up to 1024. A refused take costs nothing: with 1000 taken,
// asking for 100 fails and the 24 left can still be had. By 100 s the refill would be 19900, but
// the cap holds it at 1024.
TEST(WebKeyBudget, APasteFitsAFloodIsCutAndTheBucketRefills) {
  web::KeyBudget b(200, 1024);
  EXPECT_TRUE(b.take(1000, 0.0));
  EXPECT_FALSE(b.take(100, 0.0));  // 24 left
  EXPECT_TRUE(b.take(24, 0.0));
  EXPECT_FALSE(b.take(1, 0.0));
  EXPECT_TRUE(b.take(100, 0.5));  // 0.5 s brings 100
  EXPECT_FALSE(b.take(1, 0.5));
  EXPECT_TRUE(b.take(1024, 100));  // refills to the burst, not beyond
  EXPECT_FALSE(b.take(1, 100));
}

}  // namespace
