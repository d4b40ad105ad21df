// Asking the maker's website for its release file and comparing it with the installed one.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_file.h"

inline constexpr const char* REMOTE_RELEASE_PATH = "/apps/tessary/release.json";
// Applies to connecting and to each wait for data, not to the whole transfer.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{4000};
inline constexpr std::size_t MAX_RELEASE_BODY_BYTES = 1048576;

// REMOTE_RELEASE_URL: "https://" + the website host (a value of the build) + REMOTE_RELEASE_PATH.
std::string remote_release_url(std::string_view website_host);

// GETs `url` (certificates checked against the system's trust store, redirects followed but
// never from HTTPS down to plain HTTP) and returns the checked record. Throws ReleaseInfoError.
Json fetch_remote_release(const std::string& url, std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT);

// The installed record first (its failure ends the check before anything is sent), then the
// website's. Returns current_version, latest_version, update_available, title, summary,
// download_page. Throws ReleaseInfoError.
Json check_for_update(const std::filesystem::path& resource_directory, const std::string& url,
                      std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT);
