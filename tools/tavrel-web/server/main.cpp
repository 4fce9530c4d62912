// tavrel-web: the virtual bench in a web browser. Serves the page and starts
// one station process (tavrel-web-station) for each browser session, up to
// --max-stations, ending it when the page closes or idles; see --help.
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "http_session.h"
#include "options.h"
#include "security.h"
#include "server_context.h"
#include "station_process.h"
#include "ws_session.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The folder of the running executable, so "/opt/bin/tavrel-web" gives "/opt/bin". readlink does
// not end its result with a null, hence the string built from `n`; on failure the current folder
// stands in.
std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path().string();
}

// Each call accepts one connection and then arms the next. A failed accept does not break the
// chain; closing the acceptor does. Both references must outlive the io_context's run.
void accept(tcp::acceptor& acceptor, web::ServerContext& ctx) {
  acceptor.async_accept([&acceptor, &ctx](boost::system::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<web::HttpSession>(std::move(socket), ctx)->start();
    accept(acceptor, ctx);
  });
}

// async_wait covers a single signal, so it is armed again each time. The reaping runs as an
// ordinary handler on the io_context, not inside a signal handler, and is not bound by a signal
// handler's limits.
void reap(asio::signal_set& children) {
  children.async_wait([&children](boost::system::error_code ec, int) {
    if (ec) return;
    web::reap_stations();
    reap(children);
  });
}

// The server's run from its command line to its stop; the exit status.
int serve(int argc, char** argv) {
  // Declared before the io_context and so destroyed after it: handlers still pending at the stop
  // hold HttpSessions, which refer to `ctx`.
  web::ServerContext ctx;
  web::ServerOptions& o = ctx.options;
  // Set before parsing so that --web, --vendor and --station can replace them.
  o.web_dir = TAVREL_WEB_DIR;
  o.vendor_dir = TAVREL_WEB_VENDOR_DIR;
  o.station_path = program_dir() + "/tavrel-web-station";
  std::string error;
  if (!web::parse_server_options(argc, argv, &o, &error)) {
    std::fprintf(stderr, "tavrel-web: %s\nTry 'tavrel-web --help'.\n", error.c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(web::server_usage().c_str(), stdout);
    return 0;
  }
  if (::access(o.station_path.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "tavrel-web: cannot run the station program %s\n", o.station_path.c_str());
    return 2;
  }

  asio::io_context ioc{1};
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(o.host, ec);
  if (ec) {
    std::fprintf(stderr, "tavrel-web: --listen needs a numeric address, not '%s'\n",
                 o.host.c_str());
    return 2;
  }
  // Off loopback every request needs the token.
  ctx.token_required = !address.is_loopback() || !o.token.empty();
  // 16 bytes make a token of 32 hex digits. On loopback without --token none is made and the token
  // stays empty.
  if (ctx.token_required && o.token.empty()) o.token = web::random_hex(16);

  tcp::acceptor acceptor(ioc);
  const tcp::endpoint endpoint(address, o.port);
  // Each step runs only if the one before succeeded, so `ec` still holds the first failure when it
  // is reported.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "tavrel-web: cannot listen on %s:%u: %s\n", o.host.c_str(), o.port,
                 ec.message().c_str());
    return 2;
  }
  // Port 0 lets the system choose, so the real port has to come from the acceptor.
  const unsigned port = acceptor.local_endpoint().port();
  std::string shown = o.host;
  if (address.is_unspecified()) {
    char name[256] = {};
    shown = ::gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
  } else if (address.is_v6()) {
    shown = "[" + o.host + "]";
  }
  std::printf("tavrel-web: listening on %s port %u, up to %d stations\n", o.host.c_str(), port,
              o.max_stations);
  std::printf("tavrel-web: open http://%s:%u/%s\n", shown.c_str(), port,
              ctx.token_required ? ("?token=" + o.token).c_str() : "");
  // Into a pipe or a file stdout is block-buffered, and the URL would not appear while the server
  // runs.
  std::fflush(stdout);

  asio::signal_set children(ioc, SIGCHLD);
  reap(children);
  asio::signal_set stop(ioc, SIGINT, SIGTERM, SIGHUP);
  // The acceptor closes first so that no connection arrives while the sessions are being ended.
  // ioc.stop then makes run return without waiting for pending operations.
  stop.async_wait([&](boost::system::error_code, int) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& [id, weak] : ctx.sessions) {
      if (auto s = weak.lock()) s->end("the server is stopping");
    }
    ioc.stop();
  });
  ::signal(SIGPIPE, SIG_IGN);
  accept(acceptor, ctx);
  ioc.run();
  std::printf("tavrel-web: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception, such as random_hex's when the kernel gives no bytes, exits with 1; bad options
  // and a failed listen exit with 2.
  try {
    return serve(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrel-web: %s\n", e.what());
    return 1;
  }
}
