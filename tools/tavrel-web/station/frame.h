// The framed protocol between the web server and a station process, on the
// process's standard input and output: one type byte, the payload's length
// as four bytes little-endian, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Frame types. Server to station: kKeys, kCommand. Station to server: the
// rest. The same letters lead the WebSocket messages to the page.
enum class Frame : char {
  kKeys = 'K',      // bytes typed on the operator terminal
  kCommand = 'C',   // a bench command (see command.h)
  kTerminal = 'T',  // bytes the operator terminal (UART0) sent
  kLog = 'L',       // bytes of the system log (UART2)
  kPoint = 'P',     // a chart point, JSON: {"t","plant","block","sp"}
  kStatus = 'S',    // the outputs, actuators, temperatures and time, JSON
  kNote = 'N',      // a line of text for the person: a command done or refused
};

constexpr size_t kFrameHeader = 5;
// Larger payloads are a broken peer, never a real frame.
constexpr size_t kFrameMax = 1 << 20;

std::string encode_frame(Frame type, std::string_view payload);

// Collects bytes from a stream and hands out whole frames.
class FrameReader {
 public:
  struct Item {
    Frame type;
    std::string payload;
  };
  void add(std::string_view bytes) { buf_.append(bytes); }
  // The next whole frame, if one has arrived.
  std::optional<Item> next();
  // A header announced more than kFrameMax: the stream cannot be trusted.
  bool broken() const { return broken_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool broken_ = false;
};

}  // namespace web
