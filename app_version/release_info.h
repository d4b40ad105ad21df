// The release record: what release.json holds (the installed copy beside the program and the
// maker's copy on the website), its checks, and the comparison of two versions.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "base/json_file.h"
#include "base/user_error.h"

// A release file that can't be read or trusted; the message is for the user. The status is what
// GET /api/app-version answers; the update check answers 503 for every one of them.
class ReleaseInfoError : public UserError {
 public:
  explicit ReleaseInfoError(const std::string& message) : UserError(message, ErrorKind::internal) {}
};

// Three decimal numbers joined by single dots, no leading zeros, nothing around them.
inline constexpr const char* VERSION_PATTERN = R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)";
inline constexpr const char* RELEASE_FILE = "release.json";

// Returns `data` unchanged when it is a valid record (an object with a `version` of the pattern
// and a `download_page` beginning with "https://"); throws ReleaseInfoError otherwise.
const Json& normalize_release_info(const Json& data);

// Reads "<resource_directory>/release.json"; throws ReleaseInfoError.
Json load_local_release(const std::filesystem::path& resource_directory);

// The three numbers of a valid version, each as its decimal digits. The pattern puts no bound on
// their size, so they stay text and compare by length first (no leading zeros), then digit by digit.
using VersionNumbers = std::array<std::string, 3>;
VersionNumbers version_tuple(const std::string& version);  // throws ReleaseInfoError "版本号格式无效"
// Negative, zero or positive as `a` is older than, the same as or newer than `b`.
int compare_versions(const std::string& a, const std::string& b);

// Parses `bytes` as UTF-8 JSON into `parsed`. Returns "" on success, otherwise the description
// of the failure for messages of the form "…：{error}".
std::string describe_json_failure(const std::string& bytes, Json* parsed);
