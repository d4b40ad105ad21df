/*
 * Fills the HTML template with the escaped scan root and maps static names to regular files inside
 * one folder. Rendering checks the template's time and size under the mutex, reloads it if either
 * differs, and substitutes on its own copy after the lock is released. Static lookup shares none
 * of that state.
 */
#include "app/page.h"

#include <regex>
#include <stdexcept>

#include "base/html.h"
#include "base/paths.h"
#include "base/utf8_path.h"

std::string PageTemplate::render(const std::string& scan_root) {
  std::string page;
  {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file_, ec);
    if (ec) throw std::runtime_error("页面模板无法读取：" + paths::to_utf8(file_) + "：" + ec.message());
    const auto size = std::filesystem::file_size(file_, ec);
    if (ec) throw std::runtime_error("页面模板无法读取：" + paths::to_utf8(file_) + "：" + ec.message());
    // The time and size are taken before the read, so a write that lands in between leaves an old
    // stamp and the next call reads again. loaded_ forces the first read whatever the stamp is.
    if (!loaded_ || time != cached_time_ || size != cached_size_) {
      std::string error;
      std::optional<std::string> content = paths::read_file(file_, &error);
      if (!content) throw std::runtime_error("页面模板无法读取：" + paths::to_utf8(file_) + "：" + error);
      cached_ = std::move(*content);
      cached_time_ = time;
      cached_size_ = size;
      loaded_ = true;
    }
    page = cached_;
  }
  // "{{ scan_root }}" with any blanks inside the braces; the value is inserted literally.
  static const std::regex variable(R"(\{\{\s*scan_root\s*\}\})");
  const std::string value = html::escape(scan_root);
  std::string out;
  auto last = page.cbegin();
  // Appending piece by piece keeps a "$&" in the path as text; std::regex_replace would expand it.
  for (std::sregex_iterator it(page.begin(), page.end(), variable), end; it != end; ++it) {
    out.append(last, page.cbegin() + it->position());
    out += value;
    last = page.cbegin() + it->position() + it->length();
  }
  out.append(last, page.cend());
  return out;
}

std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& static_folder,
                                                         const std::string& relative) {
  // A leading slash must go first: joining a folder with "/x" by operator/ drops the folder and
  // gives "/x".
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.front() == '/') return std::nullopt;
  const std::filesystem::path folder = paths::canonical(static_folder);
  const std::filesystem::path candidate = paths::canonical(folder / paths::from_utf8(relative));
  if (!paths::is_within(folder, candidate) || candidate == folder) return std::nullopt;
  if (!paths::is_regular_file(candidate)) return std::nullopt;
  return candidate;
}
