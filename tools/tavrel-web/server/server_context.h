// What every connection of the server shares: the settings, whether the
// token is needed, and the live sessions by id (for their downloads and the
// count of stations).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "options.h"

namespace web {

class WsSession;

struct ServerContext {
  ServerOptions options;
  bool token_required = false;
  std::map<std::string, std::weak_ptr<WsSession>> sessions;
  // Stations starting or running: counted from the upgrade on, so that a
  // burst of connections cannot pass the limit.
  int stations = 0;
};

// Limits of what a connection may send.
constexpr size_t kMaxHttpHeader = 8 * 1024;
constexpr size_t kMaxHttpBody = 4 * 1024;
constexpr size_t kMaxWsMessage = 4 * 1024;
// Keys per second a connection may type, and the burst above that (a paste).
constexpr double kKeysPerSecond = 200;
constexpr double kKeyBurst = 1024;
// Bytes queued for a page that does not read them: the connection ends.
constexpr size_t kMaxQueuedToPage = 8 * 1024 * 1024;

}  // namespace web
