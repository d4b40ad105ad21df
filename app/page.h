// The page: one HTML template with one variable (the scan root), re-read when its file changes,
// and the static files beside it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

std::string html_escape(std::string_view value);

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
