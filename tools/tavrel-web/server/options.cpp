/*
 * Turns the command line into a ServerOptions in one pass from left to right. Each argument is
 * split into a name and a value, the value is checked, and an accepted one is written straight
 * into the struct, so whatever the caller put there before remains as the default. A repeated
 * option overrides the earlier one. Parsing stops at the first error, with the options before it
 * already applied.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace web {

namespace {

// The whole string must be one finite number within `lo` and `hi`, both included: "12x" fails
// because strtod stops before the end, while "1e3" is 1000. `*v` may be overwritten even when the
// result is false.
bool number(const std::string& s, double lo, double hi, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(*v) && *v >= lo && *v <= hi;
}

// "HOST:PORT", "[V6]:PORT" or ":PORT".
bool parse_listen(const std::string& s, ServerOptions* o) {
  // The last colon separates the port, as an IPv6 address has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080".
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  double port = 0;
  if (!number(s.substr(colon + 1), 0, 65535, &port) || port != std::floor(port)) return false;
  // ":8080" listens on all IPv4 addresses, which is not loopback, so the server will then require
  // a token.
  o->host = host.empty() ? "0.0.0.0" : host;
  o->port = static_cast<unsigned short>(port);
  return true;
}

}  // namespace

bool parse_server_options(int argc, char** argv, ServerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const size_t eq = arg.find('=');
    bool has_value = false;
    // Splits at the first '=', so "--token=ab=cdefgh" keeps "ab=cdefgh" as its value.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    // Handled before the value is fetched, as it takes none. Parsing goes on, so a bad option
    // after --help is still an error.
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error =
            arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument '" + arg + "'";
        return false;
      }
      // The next argument is the value whatever it looks like, even with leading dashes.
      value = argv[++i];
    }
    double v = 0;
    if (arg == "--listen") {
      if (!parse_listen(value, o)) {
        *error = "--listen needs HOST:PORT, for example 127.0.0.1:8080, not '" + value + "'";
        return false;
      }
    } else if (arg == "--token") {
      if (value.size() < 8 || value.size() > 128) {
        *error = "--token needs 8 to 128 characters";
        return false;
      }
      o->token = value;
    } else if (arg == "--max-stations") {
      if (!number(value, 1, 1000, &v) || v != std::floor(v)) {
        *error = "--max-stations needs a whole number from 1 to 1000, not '" + value + "'";
        return false;
      }
      o->max_stations = static_cast<int>(v);
    } else if (arg == "--idle-timeout") {
      if (!number(value, 1, 7 * 24 * 3600, &v)) {
        *error = "--idle-timeout needs seconds from 1 to 604800, not '" + value + "'";
        return false;
      }
      o->idle_timeout_s = v;
    } else if (arg == "--speed") {
      // The range alone would let 5 through; the second test leaves just 1 and 10.
      if (!number(value, 1, 10, &v) || (v != 1 && v != 10)) {
        *error = "--speed is 1 or 10, not '" + value + "'";
        return false;
      }
      o->speed = v;
    } else if (arg == "--web") {
      o->web_dir = value;
    } else if (arg == "--vendor") {
      o->vendor_dir = value;
    } else if (arg == "--station") {
      o->station_path = value;
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return true;
}

// The defaults named here are plain text, so a change to ServerOptions' initial values must be
// repeated in it.
std::string server_usage() {
  return "usage: tavrel-web [options]\n"
         "Serves the virtual bench to web browsers: one station per browser session.\n"
         "  --listen HOST:PORT    address to listen on (default 127.0.0.1:8080); on any\n"
         "                        address but loopback every request needs the token\n"
         "  --token TOKEN         the token (default: a random one, printed in the URL)\n"
         "  --max-stations N      stations running at once (default 32)\n"
         "  --idle-timeout S      a session without keys or commands for S seconds ends\n"
         "                        (default 1800)\n"
         "  --speed 1|10          the speed a new station starts at (default 1)\n"
         "  --web DIR             the page's files (default: the source tree's)\n"
         "  --vendor DIR          node_modules with the terminal and chart libraries\n"
         "  --station PATH        the station program (default: beside tavrel-web)\n";
}

}  // namespace web
