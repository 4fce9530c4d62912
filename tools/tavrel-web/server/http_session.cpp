/*
 * Runs one HTTP connection as a chain of asynchronous steps: a request is read, checked, routed
 * and answered, and only the finished write starts the next read, so one request is handled at a
 * time. Each pending operation holds a shared_ptr to the session, and that is what keeps the
 * object alive between steps. The token and Host checks come before any routing, so they cover
 * pages, downloads and WebSocket upgrades alike. An upgrade moves the stream into a WsSession and
 * ends this object's work.
 */
#include "http_session.h"

#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>

#include "security.h"
#include "static_files.h"
#include "ws_session.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Exactly 32 lowercase hex digits, the form random_hex(16) gives; uppercase digits are refused.
bool is_hex_id(std::string_view s) {
  if (s.size() != 32) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, ServerContext& ctx)
    : stream_(std::move(socket)), ctx_(ctx) {}

void HttpSession::read() {
  // A Beast parser takes one message, so each request needs a fresh one. buffer_ is kept, since it
  // may already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(kMaxHttpHeader);
  parser_->body_limit(kMaxHttpBody);
  // These 30 seconds cover this read and the write of its answer, as send sets no deadline of its
  // own. A kept-alive connection that stays quiet ends by the same timer.
  stream_.expires_after(kRequestTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  // Endings that leave nobody to answer. No new operation starts here, so the last shared_ptr goes
  // with the handler and the session is destroyed.
  if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
      ec == boost::asio::error::connection_reset || ec == boost::asio::error::eof) {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    return;
  }
  if (ec) {
    // Not HTTP, or over the limits: say so and close.
    Request req;
    // There is no parsed request to answer, so an empty one lends reply_text its version, 11 for
    // HTTP/1.1. The connection must close, as after a parse error nobody can tell where the next
    // message starts.
    req.version(11);
    const bool too_big = ec == http::error::header_limit || ec == http::error::body_limit ||
                         ec == http::error::buffer_overflow;
    reply_text(req, too_big ? http::status::payload_too_large : http::status::bad_request,
               too_big ? "request too large" : "bad request: " + ec.message(), true);
    return;
  }
  handle(parser_->release());
}

// Tries the query's token first, then the cookie's, so a wrong token in the URL does not shut out
// a browser with a good cookie. An empty value never counts as a match.
bool HttpSession::authorized(const Request& req) const {
  if (!ctx_.token_required) return true;
  const std::string_view target(req.target().data(), req.target().size());
  const size_t q = target.find('?');
  const std::string from_query =
      q == std::string_view::npos ? std::string() : query_value(target.substr(q + 1), "token");
  if (!from_query.empty() && same_secret(from_query, ctx_.options.token)) return true;
  const auto cookie = req.find(http::field::cookie);
  if (cookie == req.end()) return false;
  const std::string from_cookie =
      cookie_value(std::string_view(cookie->value().data(), cookie->value().size()), kTokenCookie);
  return !from_cookie.empty() && same_secret(from_cookie, ctx_.options.token);
}

void HttpSession::handle(Request req) {
  const std::string target(req.target());
  const std::string path = target.substr(0, target.find('?'));
  // The object serves many requests; without this reset an earlier request's flag would put the
  // cookie on later answers.
  set_cookie_ = false;
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    reply_text(req, http::status::method_not_allowed, "only GET and HEAD are served");
    return;
  }
  const auto host = req.find(http::field::host);
  const std::string_view host_name =
      host == req.end() ? std::string_view()
                        : std::string_view(host->value().data(), host->value().size());
  // A request without a Host header has an empty name here, which loopback_host refuses.
  if (!ctx_.token_required && !loopback_host(host_name)) {
    reply_text(req, http::status::forbidden,
               "this bench answers loopback names only; give it a --token to serve others");
    return;
  }
  if (!authorized(req)) {
    reply_text(req, http::status::unauthorized,
               "this bench needs its token: open the URL tavrel-web printed");
    return;
  }
  // Set only once authorized has passed, so the token is not handed to a client that has not shown
  // it. The page's later requests then pass by the cookie, without the token in their URLs.
  if (ctx_.token_required) set_cookie_ = target.find("token=") != std::string::npos;

  if (beast::websocket::is_upgrade(req)) {
    if (path != "/ws") {
      reply_text(req, http::status::not_found, "no WebSocket at " + path, true);
      return;
    }
    const auto origin = req.find(http::field::origin);
    // Browsers let any page open a WebSocket to any host, so the Origin has to match the Host this
    // request named. A client that sends no Origin is refused too.
    if (origin == req.end() ||
        !origin_matches(std::string_view(origin->value().data(), origin->value().size()),
                        host_name)) {
      reply_text(req, http::status::forbidden, "the WebSocket's Origin is not this server", true);
      return;
    }
    // With max_stations at 32, the 33rd upgrade gets a 503. The test and the increment below need
    // no lock, as one thread runs every handler.
    if (ctx_.stations >= ctx_.options.max_stations) {
      reply_text(req, http::status::service_unavailable,
                 "all " + std::to_string(ctx_.options.max_stations) +
                     " stations are in use; try again later",
                 true);
      return;
    }
    ++ctx_.stations;
    // The 30-second request deadline would otherwise go along with the moved stream and cut the
    // WebSocket off.
    stream_.expires_never();
    const auto session = std::make_shared<WsSession>(std::move(stream_), ctx_);
    session->start(req);
    return;
  }

  constexpr std::string_view kDownload = "/download/";
  if (path.rfind(kDownload, 0) == 0) {
    // "ID/log.txt" splits at the first slash. Without a slash the whole rest is the id and the
    // name is empty, which the list of names below refuses.
    const std::string rest = path.substr(kDownload.size());
    const size_t slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? "" : rest.substr(slash + 1);
    const auto it = is_hex_id(id) ? ctx_.sessions.find(id) : ctx_.sessions.end();
    // The map holds weak pointers, so an entry does not keep its session alive: one that is gone
    // locks to null and gets the 404.
    const std::shared_ptr<WsSession> s = it == ctx_.sessions.end() ? nullptr : it->second.lock();
    if (!s || s->dir().empty()) {
      reply_text(req, http::status::not_found, "no such session (it may have ended)");
      return;
    }
    const char* type =
        name == "bench.csv" ? "text/csv; charset=utf-8" : "text/plain; charset=utf-8";
    // Only these three exact names reach the file path, so a name with further slashes or ".."
    // stops here.
    if (name != "log.txt" && name != "plot.txt" && name != "bench.csv") {
      reply_text(req, http::status::not_found, "a session has log.txt, plot.txt and bench.csv");
      return;
    }
    reply_file(req, s->dir() + "/" + name, type, name);
    return;
  }

  const std::optional<StaticFile> f =
      static_file(path, ctx_.options.web_dir, ctx_.options.vendor_dir);
  if (!f) {
    reply_text(req, http::status::not_found, "not found: " + path);
    return;
  }
  reply_file(req, f->path, f->content_type, "");
}

// `prepare` is false for a HEAD answer about a file: its Content-Length is already the file's
// size, and prepare_payload would replace it with the empty body's.
template <class Response>
void HttpSession::send(Response res, bool prepare) {
  res.set(http::field::server, "tavrel-web");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
  if (set_cookie_) {
    res.set(http::field::set_cookie, std::string(kTokenCookie) + "=" + ctx_.options.token +
                                         "; Path=/; HttpOnly; SameSite=Strict");
  }
  if (prepare) res.prepare_payload();
  // async_write keeps only a reference to the message, so it lives on the heap and the handler's
  // copy of `sp` holds it until the write is done.
  auto sp = std::make_shared<Response>(std::move(res));
  http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
    // need_eof is true when the answer does not keep the connection alive. Only the sending side
    // is shut, so the client can still receive what was written.
    if (ec || sp->need_eof()) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      return;
    }
    self->read();
  });
}

void HttpSession::reply_text(const Request& req, http::status status, const std::string& text,
                             bool close) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(!close && req.keep_alive());
  if (req.method() != http::verb::head) res.body() = text + "\n";
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  send(std::move(res));
}

void HttpSession::reply_file(const Request& req, const std::string& path, const std::string& type,
                             const std::string& attachment_name) {
  beast::error_code ec;
  http::file_body::value_type body;
  body.open(path.c_str(), beast::file_mode::scan, ec);
  // Any failure to open becomes a 404. An empty attachment name marks one of the page's files, a
  // given one a session's download that may not exist yet.
  if (ec) {
    reply_text(req, http::status::not_found,
               attachment_name.empty() ? "not found (is the page built?)" : "not written yet");
    return;
  }
  const auto size = body.size();
  if (req.method() == http::verb::head) {
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, type);
    res.content_length(size);
    res.keep_alive(req.keep_alive());
    send(std::move(res), false);
    return;
  }
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, req.version())};
  res.set(http::field::content_type, type);
  if (!attachment_name.empty()) {
    res.set(http::field::content_disposition, "attachment; filename=\"" + attachment_name + "\"");
  }
  // A prefix test, so a type with a charset after it matches as well.
  if (type.rfind("text/html", 0) == 0) {
    res.set("Content-Security-Policy",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self'; "
            "frame-ancestors 'none'");
  }
  res.keep_alive(req.keep_alive());
  send(std::move(res));
}

}  // namespace web
