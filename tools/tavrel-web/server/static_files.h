// The files the server serves: a fixed table from URL path to file, so no
// path from a request ever reaches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

struct StaticFile {
  std::string path;  // on disk
  std::string content_type;
};

// The file for URL path `url` (no query), from the page's folder and the npm
// packages' node_modules; nothing when the table has no such entry.
std::optional<StaticFile> static_file(std::string_view url, const std::string& web_dir,
                                      const std::string& vendor_dir);

}  // namespace web
