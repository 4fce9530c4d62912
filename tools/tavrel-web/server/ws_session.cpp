/*
 * Relays between a page's WebSocket and its station's pipes with asynchronous operations. start()
 * launches the station and answers the upgrade; on_accept() then sets off the page reads, the
 * station reads and the idle timer. Each direction has its own queue with one write in flight, and
 * the pending handlers hold a shared_ptr that keeps the session alive. end() stops the station but
 * lets the queued messages and a last reason reach the page before the close; finish() closes
 * everything at once and takes the session out of the shared context.
 */
#include "ws_session.h"

#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>

#include "command.h"
#include "security.h"

namespace web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Types outside this list are dropped, so a station cannot send the page an "H" or "X", which are
// the server's own.
bool from_station_to_page(Frame t) {
  return t == Frame::kTerminal || t == Frame::kLog || t == Frame::kPoint || t == Frame::kStatus ||
         t == Frame::kNote;
}

}  // namespace

// ws_ is declared before the descriptors and the timer, so it is already built when they ask for
// its executor.
WsSession::WsSession(beast::tcp_stream stream, ServerContext& ctx)
    : ctx_(ctx),
      ws_(std::move(stream)),
      to_station_(ws_.get_executor()),
      from_station_(ws_.get_executor()),
      idle_(ws_.get_executor()) {}

// Gives back the map entry and the station count if the last reference goes before finish() has
// run.
WsSession::~WsSession() {
  if (!finished_) {
    ctx_.sessions.erase(id_);
    if (counted_) --ctx_.stations;
  }
}

void WsSession::start(const beast::http::request<beast::http::string_body>& req) {
  id_ = random_hex(16);
  // The map holds a weak pointer so that it does not keep the session alive. The session must
  // already be owned by a shared_ptr here.
  ctx_.sessions[id_] = weak_from_this();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(30);
  t.idle_timeout = std::chrono::seconds(60);  // pings keep a live page; a dead one ends
  t.keep_alive_pings = true;
  ws_.set_option(t);
  // A longer message makes the read fail, which ends the session in on_page_message().
  ws_.read_message_max(kMaxWsMessage);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "tavrel-web"); }));
  std::string error;
  const bool started = station_.start(ctx_.options.station_path, ctx_.options.speed, &error);
  if (started) {
    to_station_.assign(station_.take_to_station());
    from_station_.assign(station_.take_from_station());
  }
  // A station that failed to start is reported only after the upgrade is accepted, because the
  // reason travels as a WebSocket message.
  ws_.async_accept(req, [self = shared_from_this(), started, error](beast::error_code ec) {
    if (!ec && !started) {
      std::fprintf(stderr, "tavrel-web: %s\n", error.c_str());
      self->end("the station could not be started");
      return;
    }
    self->on_accept(ec);
  });
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) {
    finish();
    return;
  }
  const std::string d = "/download/" + id_ + "/";
  // Queued before read_station() starts, so the page knows its id and download paths ahead of any
  // station output.
  to_page('H', "{\"session\":\"" + id_ + "\",\"log\":\"" + d + "log.txt\",\"plot\":\"" + d +
                   "plot.txt\",\"csv\":\"" + d + "bench.csv\"}");
  read_page();
  read_station();
  arm_idle();
}

void WsSession::read_page() {
  ws_.async_read(page_in_, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->on_page_message(ec);
  });
}

void WsSession::on_page_message(beast::error_code ec) {
  // finish() closes the socket, and the read still pending then completes here with nothing left
  // to do.
  if (finished_) return;
  if (ec) {
    if (ec != websocket::error::closed && ec != asio::error::operation_aborted) {
      std::fprintf(stderr, "tavrel-web: session %.8s: connection ended: %s\n", id_.c_str(),
                   ec.message().c_str());
    }
    finish();
    return;
  }
  std::string msg = beast::buffers_to_string(page_in_.data());
  // The next read appends to this buffer, so the old message must be removed first.
  page_in_.consume(page_in_.size());
  // Any message restarts the idle time, even one refused below.
  arm_idle();
  const bool keys = !msg.empty() && msg[0] == 'k';
  const bool command = !msg.empty() && msg[0] == 'c';
  if (!ws_.got_text() || (!keys && !command)) {
    // Keys cost one unit per byte and a command costs one: "k" with 300 bytes pasted asks for 300
    // at once, and gets all or nothing through.
    to_page('N', "refused: a message is \"k\" and keys or \"c\" and a command");
  } else if (!budget_.take(keys ? static_cast<double>(msg.size() - 1) : 1.0, steady_seconds())) {
    // One note per burst of dropped keys.
    if (!dropped_note_) to_page('N', "refused: keys come too fast (200 a second at most)");
    dropped_note_ = true;
  } else {
    dropped_note_ = false;
    const std::string_view body = std::string_view(msg).substr(1);
    std::string error;
    if (keys) {
      // The command is parsed here only to refuse a bad one with a reason; its text goes on
      // unchanged.
      to_station(encode_frame(Frame::kKeys, body));
    } else if (parse_command(body, &error)) {
      to_station(encode_frame(Frame::kCommand, body));
    } else {
      to_page('N', "refused: " + error);
    }
  }
  // Reading again only now keeps a single page read pending.
  if (!ending_) read_page();
}

void WsSession::read_station() {
  from_station_.async_read_some(
      asio::buffer(station_buf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (self->finished_ || self->ending_) return;
        // The end of the pipe arrives as an error too, so a station that exits by itself ends the
        // session here.
        if (ec) {
          self->end("the station stopped");
          return;
        }
        self->station_in_.add(std::string_view(self->station_buf_.data(), n));
        // One read may bring several frames or part of one. The loop takes the whole ones, and the
        // rest waits in station_in_ for more bytes.
        while (auto item = self->station_in_.next()) {
          if (from_station_to_page(item->type)) {
            self->to_page(static_cast<char>(item->type), item->payload);
          }
        }
        if (self->station_in_.broken()) {
          self->end("the station sent a broken frame");
          return;
        }
        self->read_station();
      });
}

void WsSession::to_page(char type, std::string_view payload) {
  if (finished_) return;
  // The total includes the message being written, since its bytes are subtracted only when the
  // write completes.
  if (page_out_bytes_ + payload.size() + 1 > kMaxQueuedToPage) {
    std::fprintf(stderr, "tavrel-web: session %.8s: the page does not read; closing\n",
                 id_.c_str());
    finish();
    return;
  }
  std::string msg(1, type);
  msg.append(payload);
  page_out_bytes_ += msg.size();
  page_out_.push_back(std::move(msg));
  write_page();
}

void WsSession::write_page() {
  if (page_writing_ || finished_) return;
  if (page_out_.empty()) {
    if (ending_) {
      // Stays set after the close begins, so no later message can start a write behind it.
      page_writing_ = true;
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) { self->finish(); });
    }
    return;
  }
  page_writing_ = true;
  ws_.binary(true);
  // The write reads straight from the front string. Adding to the back of a deque leaves that
  // string in place, and it is removed only once the write is done.
  ws_.async_write(asio::buffer(page_out_.front()),
                  [self = shared_from_this()](beast::error_code ec, size_t) {
                    self->page_writing_ = false;
                    if (self->finished_) return;
                    if (ec) {
                      self->finish();
                      return;
                    }
                    self->page_out_bytes_ -= self->page_out_.front().size();
                    self->page_out_.pop_front();
                    self->write_page();
                  });
}

void WsSession::to_station(const std::string& frame) {
  if (finished_ || ending_) return;
  station_out_.push_back(frame);
  write_station();
}

// Works like write_page(): the front frame stays queued until it is written, and the handler
// starts the next.
void WsSession::write_station() {
  if (station_writing_ || station_out_.empty()) return;
  station_writing_ = true;
  asio::async_write(to_station_, asio::buffer(station_out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->station_writing_ = false;
                      if (self->finished_ || self->ending_) return;
                      if (ec) {
                        self->end("the station stopped");
                        return;
                      }
                      self->station_out_.pop_front();
                      self->write_station();
                    });
}

void WsSession::arm_idle() {
  // Setting a new expiry cancels the earlier wait, whose handler gets an error and returns.
  idle_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(ctx_.options.idle_timeout_s)));
  idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    char why[96];
    std::snprintf(why, sizeof why, "no key or command for %g s: the station stopped",
                  self->ctx_.options.idle_timeout_s);
    self->end(why);
  });
}

void WsSession::end(const std::string& why) {
  if (ending_ || finished_) return;
  // Set before the pipes close, so their cancelled handlers return early and do not report a
  // stopped station.
  ending_ = true;
  idle_.cancel();
  beast::error_code ignored;
  to_station_.close(ignored);
  from_station_.close(ignored);
  station_.stop();
  // Comes last: this starts the writes if none is running, and write_page() closes the WebSocket
  // when the queue is empty.
  to_page('X', why);
}

void WsSession::finish() {
  if (finished_) return;
  // Set first so that handlers cancelled below see it, and a second call does nothing.
  finished_ = true;
  idle_.cancel();
  beast::error_code ignored;
  to_station_.close(ignored);
  from_station_.close(ignored);
  station_.stop();
  beast::get_lowest_layer(ws_).socket().close(ignored);
  ctx_.sessions.erase(id_);
  if (counted_) --ctx_.stations;
  counted_ = false;
}

}  // namespace web
