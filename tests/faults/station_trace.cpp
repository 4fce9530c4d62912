/*
 * Turns the raw output of a simulated station into records stamped with virtual time. Console text
 * is split into lines as the tap delivers it, while the log and plot are parsed from the bytes
 * that buffers 2 and 3 have received. Each query parses again from the start, so it reflects the
 * run so far.
 */
#include "station_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

double seconds_at(sim::Cycles c) {
  return sim::to_seconds(c);
}

// Bit 0 lands in bit 63, so an integer comparison of two results is decided by the lowest
// differing bit of the inputs.
uint64_t bit_reversed(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1U) << (63 - i);
  return r;
}

}  // namespace

StationTrace::StationTrace(StationRun& run) : run_(run) {
  sim::Station& st = run.station();
  // The callback holds `this`, so the trace must stay at its address while the console can still
  // write.
  st.console().tap([this, &st](std::string_view text) {
    // A chunk may end inside a line; the rest waits here, and the line gets the time of the chunk
    // that brings its newline.
    partial_.append(text);
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back({seconds_at(st.board().now()), partial_.substr(0, nl)});
      partial_.erase(0, nl + 1);
    }
  });
}

std::vector<Cycle> StationTrace::cycles() const {
  std::vector<Cycle> out;
  Cycle cur{};
  bool have_temps = false;
  for (const ConsoleLine& l : lines_) {
    int n = 0;
    int code = 0;
    double a = 0;
    double b = 0;
    long long ta = 0;
    long long tb = 0;
    if (std::sscanf(l.text.c_str(), "Error Sensor %d, Err = %d", &n, &code) == 2 && n >= 1 &&
        n <= 2) {
      cur.errs[n - 1].push_back(code);
    } else if (std::sscanf(l.text.c_str(), "Temperature #1: %lf \t#2: %lf", &a, &b) == 2 &&
               l.text.find('.') != std::string::npos) {
      cur.t = l.t;
      cur.temp[0] = a;
      cur.temp[1] = b;
      have_temps = true;
    } else if (have_temps &&
               std::sscanf(l.text.c_str(), "Temperature #1: %lld \t#2: %lld", &ta, &tb) == 2) {
      cur.tick[0] = ta;
      cur.tick[1] = tb;
      out.push_back(cur);
      cur = Cycle{};
      have_temps = false;
    }
  }
  return out;
}

std::vector<LogEntry> StationTrace::log() const {
  const auto& rx = run_.station().buffer(2)->received();
  std::string text;
  text.reserve(rx.size());
  for (const auto& r : rx) text.push_back(static_cast<char>(r.byte));
  std::vector<LogEntry> out;
  static const char kHead[] = "\r\nLog Uart";
  size_t pos = text.find(kHead);
  while (pos != std::string::npos) {
    const size_t next = text.find(kHead, pos + 1);
    LogEntry e{};
    // Text and rx share indices, one character per received byte.
    e.t = seconds_at(rx[pos].start);
    int port = 0;
    int baud = 0;
    unsigned number = 0;
    if (std::sscanf(text.c_str() + pos, "\r\nLog Uart%d @%d #: %u, SysTime: %lfs, LastCall: %lfs",
                    &port, &baud, &number, &e.sys_time, &e.last_call) == 5) {
      e.number = number;
      // Skips the header's own leading line break. If the header line is unterminated, this finds
      // the next header's break and the message stays empty.
      const size_t body = text.find("\r\n", pos + 2);
      const size_t end = next == std::string::npos ? text.size() : next;
      if (body != std::string::npos && body + 2 <= end)
        e.message = text.substr(body + 2, end - body - 2);
      out.push_back(e);
    }
    pos = next;
  }
  return out;
}

std::vector<PlotLine> StationTrace::plot() const {
  const auto& rx = run_.station().buffer(3)->received();
  std::vector<PlotLine> out;
  std::string cur;
  for (const auto& r : rx) {
    if (r.byte == '\r') {
      out.push_back({seconds_at(r.t), cur});
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(r.byte));
    }
  }
  return out;
}

std::vector<std::string> StationTrace::found() const {
  std::vector<std::string> out;
  for (const ConsoleLine& l : lines_) {
    // "Nothing" carries no line end and runs into the next line.
    const size_t at = l.text.find("found: ");
    if (at != std::string::npos) out.push_back(l.text.substr(at));
  }
  return out;
}

// For example, 0x02 comes before 0x01, because its bit 0 is 0.
std::vector<uint64_t> search_order(std::vector<uint64_t> roms) {
  std::sort(roms.begin(), roms.end(),
            [](uint64_t a, uint64_t b) { return bit_reversed(a) < bit_reversed(b); });
  return roms;
}
