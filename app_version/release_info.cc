/*
 * Reads the installed release record, validates it and compares version numbers. Loading goes from
 * bytes through the UTF-8 and JSON checks to the field checks, and failures found on the way
 * become ReleaseInfoError. Validation and comparison share one version splitter, so they accept
 * the same versions.
 */
#include "app_version/release_info.h"

#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace {

constexpr const char* kBadVersion = "版本号格式无效";

bool is_version_number(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // "0" passes, while "00" and "07" fail; compare_numbers depends on this.
  return part == "0" || part[0] != '0';
}

// VERSION_PATTERN, checked by hand: nothing may follow the third number, not even a line break,
// and the parts are needed anyway.
std::optional<VersionNumbers> split_version(const std::string& version) {
  const std::vector<std::string> parts = text::split(version, ".");
  if (parts.size() != 3) return std::nullopt;
  VersionNumbers numbers;
  for (size_t i = 0; i < 3; ++i) {
    // "1.2.3\n" fails here, as its third part is "3\n".
    if (!is_version_number(parts[i])) return std::nullopt;
    numbers[i] = parts[i];
  }
  return numbers;
}

int compare_numbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger: "10" beats "9", which plain text order
  // would reverse.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

const Json& normalize_release_info(const Json& data) {
  if (!data.is_object()) throw ReleaseInfoError("版本清单格式无效");
  const auto version = data.find("version");
  if (version == data.end() || !version->is_string() || !split_version(version->get<std::string>())) {
    throw ReleaseInfoError(kBadVersion);
  }
  const auto page = data.find("download_page");
  if (page == data.end() || !page->is_string() || !page->get<std::string>().starts_with("https://")) {
    throw ReleaseInfoError("版本清单缺少安全的下载页面地址");
  }
  // This is the caller's own object, so the reference lasts only as long as the argument does.
  return data;
}

std::string describe_json_failure(const std::string& bytes, Json* parsed) {
  if (!text::is_valid_utf8(bytes)) return "内容不是有效的 UTF-8 文本";
  try {
    *parsed = json_file::parse_bounded(bytes);
    // Only syntax errors become a description; other exceptions from parsing reach the caller. On
    // failure `parsed` keeps its old value.
    return {};
  } catch (const Json::parse_error& e) {
    return "不是有效的 JSON（第 " + std::to_string(e.byte) + " 个字节附近）";
  }
}

Json load_local_release(const std::filesystem::path& resource_directory) {
  const std::filesystem::path file = resource_directory / RELEASE_FILE;
  std::string error;
  const std::optional<std::string> bytes = paths::read_file(file, &error);
  if (!bytes) throw ReleaseInfoError("读取本机版本信息失败：无法读取 " + paths::to_utf8(file) + "（" + error + "）");
  Json data;
  if (std::string failure = describe_json_failure(*bytes, &data); !failure.empty()) {
    throw ReleaseInfoError("读取本机版本信息失败：" + paths::to_utf8(file) + " " + failure);
  }
  // Called for its exception; the result is `data` itself.
  normalize_release_info(data);
  return data;
}

VersionNumbers version_tuple(const std::string& version) {
  std::optional<VersionNumbers> numbers = split_version(version);
  if (!numbers) throw ReleaseInfoError(kBadVersion);
  return *numbers;
}

int compare_versions(const std::string& a, const std::string& b) {
  // Both versions are checked before comparing, so an invalid `b` throws even when the first
  // numbers would decide.
  const VersionNumbers left = version_tuple(a);
  const VersionNumbers right = version_tuple(b);
  for (size_t i = 0; i < 3; ++i) {
    // The first difference decides: for 1.10.0 and 1.9.5, "10" against "9" gives 1 and the last
    // numbers are not compared.
    if (const int order = compare_numbers(left[i], right[i]); order != 0) return order;
  }
  return 0;
}
