/*
 * Looks a URL path up in a constant table by exact, case-sensitive comparison and builds the disk
 * path from the matching row alone.
 */
#include "static_files.h"

namespace web {

namespace {

// The views refer to string literals, so a row stays valid for the whole run.
struct Entry {
  std::string_view url;
  bool vendor;  // in node_modules, else in the page's folder
  std::string_view file;
  std::string_view type;
};

constexpr Entry kFiles[] = {
    {"/", false, "index.html", "text/html; charset=utf-8"},
    {"/index.html", false, "index.html", "text/html; charset=utf-8"},
    {"/app.js", false, "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", false, "style.css", "text/css; charset=utf-8"},
    {"/vendor/xterm.js", true, "@xterm/xterm/lib/xterm.js", "text/javascript; charset=utf-8"},
    {"/vendor/xterm.css", true, "@xterm/xterm/css/xterm.css", "text/css; charset=utf-8"},
    {"/vendor/uPlot.js", true, "uplot/dist/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/vendor/uPlot.css", true, "uplot/dist/uPlot.min.css", "text/css; charset=utf-8"},
};

}  // namespace

std::optional<StaticFile> static_file(std::string_view url, const std::string& web_dir,
                                      const std::string& vendor_dir) {
  for (const Entry& e : kFiles) {
    if (e.url != url) continue;
    // With vendor_dir "node_modules", "/vendor/uPlot.css" gives
    // "node_modules/uplot/dist/uPlot.min.css". Whether that file exists is not checked here.
    return StaticFile{(e.vendor ? vendor_dir : web_dir) + "/" + std::string(e.file),
                      std::string(e.type)};
  }
  return std::nullopt;
}

}  // namespace web
