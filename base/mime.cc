#include "base/mime.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace mime {
namespace {

// The kinds of file the page is made of, and a few it may come to hold; the same answer on every
// system, with no media-type database to consult. Matched on the lower-case end of the name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> NAME_TYPES{{
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".ts", "text/x-typescript"},
    {".tsx", "text/x-typescript"},
    {".jsx", "text/javascript"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".md", "text/markdown"},
    {".txt", "text/plain"},
    {".xml", "application/xml"},
    {".map", "application/json"},
    {".ico", "image/vnd.microsoft.icon"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

}  // namespace

std::string guess_from_name(std::string_view file_name) {
  const std::string lower = text::ascii_lower(file_name);
  for (const auto& [suffix, type] : NAME_TYPES) {
    if (lower.ends_with(suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace mime
