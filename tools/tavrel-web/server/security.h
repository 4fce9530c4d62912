// The server's checks on a request: the access token (from the query or
// the cookie the page gets), the WebSocket's Origin, and random ids.
#pragma once

#include <string>
#include <string_view>

namespace web {

// `bytes` random bytes from the kernel's CSPRNG, as hexadecimal.
std::string random_hex(size_t bytes);

// The value of `name` in a query string "a=1&b=2", empty when absent.
std::string query_value(std::string_view query, std::string_view name);
// The value of cookie `name` in a Cookie header, empty when absent.
std::string cookie_value(std::string_view header, std::string_view name);
// Equal strings, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);
// The Origin a browser sends for a page served from `host` (the Host header).
bool origin_matches(std::string_view origin, std::string_view host);
// A Host header naming this machine's loopback ("localhost", "127.0.0.1",
// "[::1]", with or without a port). Without a token the server answers only
// these, so a foreign site whose name was pointed at 127.0.0.1 (DNS
// rebinding) cannot drive a station.
bool loopback_host(std::string_view host);

constexpr std::string_view kTokenCookie = "tavrel_token";

}  // namespace web
