#include "base/mime.h"

#include <gio/gio.h>

#include <array>
#include <utility>

#include "base/text.h"

namespace mime {
namespace {

// shared-mime-info calls some source files something else (".ts" is a video stream there);
// these names win over its guess.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> OVERRIDES{{
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".html", "text/html"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".ts", "text/x-typescript"},
    {".tsx", "text/x-typescript"},
    {".jsx", "text/javascript"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".md", "text/markdown"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
}};

}  // namespace

std::string guess_from_name(std::string_view file_name) {
  const std::string lower = text::ascii_lower(file_name);
  for (const auto& [suffix, type] : OVERRIDES) {
    if (lower.ends_with(suffix)) return std::string(type);
  }
  const std::string name(file_name);
  gboolean uncertain = FALSE;
  gchar* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string result = "application/octet-stream";
  if (content_type) {
    if (gchar* mime_type = g_content_type_get_mime_type(content_type)) {
      result = mime_type;
      g_free(mime_type);
    }
    g_free(content_type);
  }
  return result;
}

}  // namespace mime
