// tavrel-web's command line.
#pragma once

#include <string>

namespace web {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  std::string token;             // empty: none given (one is made where needed)
  int max_stations = 32;         // stations running at once
  double idle_timeout_s = 1800;  // a session with no key or command this long ends
  double speed = 1;              // the speed a new station starts at: 1 or 10
  std::string web_dir;           // the page's own files
  std::string vendor_dir;        // the npm packages' node_modules
  std::string station_path;      // the station program
  bool help = false;
};

// Fills *o from the command line; false with the reason in *error.
bool parse_server_options(int argc, char** argv, ServerOptions* o, std::string* error);
std::string server_usage();

}  // namespace web
