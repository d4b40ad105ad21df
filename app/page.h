// The page: one HTML template with one variable (the scan root), re-read when its file changes,
// and the static files beside it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

// What the page may load and who may show it: scripts, styles and connections from our own
// origin only, no frames in it and none around it. A frame of another site inside the window's
// page could otherwise reach the window's native operations.
inline constexpr const char* PAGE_CONTENT_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
    "child-src 'none'; worker-src 'none'; frame-ancestors 'none'";

class PageTemplate {
 public:
  explicit PageTemplate(std::filesystem::path file) : file_(std::move(file)) {}
  // Throws std::runtime_error when the template can't be read.
  std::string render(const std::string& scan_root);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::string cached_;
  std::filesystem::file_time_type cached_time_{};
  std::uintmax_t cached_size_ = 0;
  bool loaded_ = false;
};

// The file under `static_folder` named by `relative` (the part after "/static/"), or nullopt when
// there is none or the name would lead out of the folder.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& static_folder,
                                                         const std::string& relative);
