// A browser session: its WebSocket, its station process and the relay
// between them. Page to station: text messages "k" + keys typed, "c" + a
// bench command. Station to page: binary messages, a type letter and the
// payload (frame.h), and from the server itself "H" (the session's id, as
// JSON) and "X" (why the session ends).
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <deque>
#include <memory>
#include <string>

#include "frame.h"
#include "key_budget.h"
#include "server_context.h"
#include "station_process.h"

namespace web {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // `ctx.stations` already counts this session's station.
  WsSession(boost::beast::tcp_stream stream, ServerContext& ctx);
  ~WsSession();
  WsSession(const WsSession&) = delete;
  WsSession& operator=(const WsSession&) = delete;

  // Starts the station and answers the upgrade request.
  void start(const boost::beast::http::request<boost::beast::http::string_body>& req);
  // The session's folder of downloads while it runs.
  const std::string& dir() const { return station_.dir(); }
  // Ends the session, telling the page why.
  void end(const std::string& why);

 private:
  void on_accept(boost::beast::error_code ec);
  void read_page();
  void on_page_message(boost::beast::error_code ec);
  void read_station();
  void to_page(char type, std::string_view payload);
  void write_page();
  void to_station(const std::string& frame);
  void write_station();
  void arm_idle();
  void finish();

  ServerContext& ctx_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  StationProcess station_;
  boost::asio::posix::stream_descriptor to_station_, from_station_;
  boost::asio::steady_timer idle_;
  std::string id_;
  boost::beast::flat_buffer page_in_;
  std::deque<std::string> page_out_;
  size_t page_out_bytes_ = 0;
  bool page_writing_ = false;
  std::deque<std::string> station_out_;
  bool station_writing_ = false;
  std::array<char, 16 * 1024> station_buf_{};
  FrameReader station_in_;
  KeyBudget budget_{kKeysPerSecond, kKeyBurst};
  bool dropped_note_ = false;
  bool ending_ = false;
  bool finished_ = false;
  bool counted_ = true;
};

}  // namespace web
