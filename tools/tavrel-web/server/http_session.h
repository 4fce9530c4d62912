// One HTTP connection: serves the page's files and a session's downloads,
// checks the token, and hands a WebSocket upgrade to a new WsSession.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "server_context.h"

namespace web {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, ServerContext& ctx);
  void start() { read(); }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  void read();
  void on_read(boost::beast::error_code ec);
  void handle(Request req);
  // A short text answer; the connection closes after it when `close`.
  void reply_text(const Request& req, boost::beast::http::status status, const std::string& text,
                  bool close = false);
  void reply_file(const Request& req, const std::string& path, const std::string& type,
                  const std::string& attachment_name);
  template <class Response>
  void send(Response res, bool prepare = true);
  bool authorized(const Request& req) const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  ServerContext& ctx_;
  bool set_cookie_ = false;
};

}  // namespace web
