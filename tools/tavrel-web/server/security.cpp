/*
 * Stateless helpers for deciding whether to answer a request: they make random hex strings, pick
 * values out of a query or Cookie header, and compare secrets, origins and host names. The parsing
 * and comparing ones read the caller's text through views, and found values come back as copies,
 * so a result may outlive the request.
 */
#include "security.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace web {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop continues from `got`.
  // A real failure throws rather than return a guessable string.
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("getrandom failed");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : raw) {
    // High half first: the byte 0xAF becomes "af".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string query_value(std::string_view query, std::string_view name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    // The first pair with the name wins, and the name must match whole: "xtoken=1" is not "token".
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    pos = end + 1;
  }
  return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    pos = end + 1;
  }
  return {};
}

bool same_secret(std::string_view a, std::string_view b) {
  // Lengths may differ early and openly; for equal lengths the loop gathers all differences and
  // has no early exit.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool origin_matches(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (host.empty() || origin.size() != kScheme.size() + host.size()) return false;
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  const std::string_view rest = origin.substr(kScheme.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(rest[i])) !=
        std::tolower(static_cast<unsigned char>(host[i]))) {
      return false;
    }
  }
  return true;
}

bool loopback_host(std::string_view host) {
  std::string_view name = host;
  // An IPv6 literal contains colons, so it is cut at its bracket: "[::1]:8080" passes, "[::1]x"
  // does not.
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(0, colon);
  if (name == "localhost") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (name.substr(0, 4) != "127.") return false;
  // Digits and exactly three dots are required, so a DNS name such as "127.0.0.1.example.com"
  // fails at its first letter.
  int dots = 0;
  for (const char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace web
