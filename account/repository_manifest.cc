#include "account/repository_manifest.h"


#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "account/account_error.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/url.h"
#include "git/common_dir.h"

namespace {

struct RemoteParts {
  std::string scheme;
  std::string host;  // without brackets
  std::optional<long> port;
  std::string path;  // up to "?" or "#"
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string strip_slashes(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const size_t last = path.find_last_not_of('/');
  return std::string(path.substr(first, last - first + 1));
}

std::string without_git_suffix(const std::string& path) {
  if (path.size() >= 4 && text::ascii_lower(path.substr(path.size() - 4)) == ".git") {
    return path.substr(0, path.size() - 4);
  }
  return path;
}

// The address split as a URL; nullopt for a scheme we do not reach repositories by, a bracket
// that does not enclose an IPv6 address, or a port that is not a number up to 65535.
std::optional<RemoteParts> split_remote(const std::string& address) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_letter(address[0])) return std::nullopt;
  RemoteParts parts;
  for (size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  parts.scheme = text::ascii_lower(address.substr(0, colon));
  if (parts.scheme != "git" && parts.scheme != "ssh" && parts.scheme != "http" && parts.scheme != "https") {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(address).substr(colon + 1);
  if (!rest.starts_with("//")) {
    parts.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return parts;  // no authority: an empty host
  }
  rest.remove_prefix(2);
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  parts.path = std::string(after.substr(0, after.find_first_of("?#")));

  std::string_view host_port = authority;
  if (const size_t at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
  std::optional<std::string_view> port_text;
  if (host_port.starts_with('[')) {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string inside(host_port.substr(1, close - 1));
    if (!url::is_ipv6_address(inside)) return std::nullopt;
    parts.host = text::ascii_lower(inside);
    const std::string_view tail = host_port.substr(close + 1);
    if (!tail.empty()) {
      if (!tail.starts_with(':')) return std::nullopt;
      port_text = tail.substr(1);
    }
  } else {
    if (host_port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    const size_t port_colon = host_port.find(':');
    parts.host = text::to_lower(host_port.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = host_port.substr(port_colon + 1);
  }
  if (port_text && !port_text->empty()) {
    long value = 0;
    for (const char c : *port_text) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
      if (value > 65535) return std::nullopt;
    }
    parts.port = value;
  }
  return parts;
}

std::string text_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How the user finds a repository in the list: its folder under the scan root.
const std::string& folder_name(const LocalRepository& repository) {
  return repository.relative_path.empty() ? repository.path : repository.relative_path;
}

[[noreturn]] void cloud_invalid(const std::string& message, const std::string& code = "CLOUD_DATA_INVALID") {
  throw AccountSyncError(message, code);
}

}  // namespace

std::string sanitize_remote_url(const std::string& value) {
  const std::string address = text::trim(value);
  if (address.empty()) return {};
  if (address.starts_with("git@") && address.find(':') != std::string::npos) {
    const size_t colon = address.find(':');
    const std::string before = address.substr(0, colon);
    const std::string host = text::to_lower(text::trim(before.substr(before.find('@') + 1)));
    const std::string path = without_git_suffix("/" + strip_slashes(address.substr(colon + 1)));
    return "ssh://" + host + path;
  }
  const std::optional<RemoteParts> parts = split_remote(address);
  if (!parts || parts->host.empty()) return {};
  const std::string path = strip_slashes(parts->path);
  if (path.empty()) return {};
  std::string out = parts->scheme + "://" + parts->host;
  if (parts->port && *parts->port != 0) out += ":" + std::to_string(*parts->port);
  return out + without_git_suffix("/" + path);
}

namespace {

// "ssh://host/": what an scp-like address without a path ("git@host:") sanitises to. Sanitised
// once more it would be dropped for its empty path, so its key is taken as it stands.
bool is_sanitized_pathless_scp(const std::string& address) {
  if (!address.starts_with("ssh://") || !address.ends_with("/") || address.size() < 8) return false;
  const std::string host = address.substr(6, address.size() - 7);
  return host.find('/') == std::string::npos && sanitize_remote_url("git@" + host + ":") == address;
}

}  // namespace

std::string repository_key(const std::string& remote_url) {
  std::string sanitized = sanitize_remote_url(remote_url);
  if (sanitized.empty() && is_sanitized_pathless_scp(text::trim(remote_url))) sanitized = text::trim(remote_url);
  if (sanitized.empty()) return {};
  const std::optional<RemoteParts> parts = split_remote(sanitized);
  if (!parts || parts->host.empty()) return {};
  std::string key = parts->host;
  if (parts->port && *parts->port != 0) key += ":" + std::to_string(*parts->port);
  return key + "/" + strip_slashes(parts->path);
}

std::vector<LocalRepository> one_entry_per_repository(const std::vector<LocalRepository>& repositories) {
  std::vector<LocalRepository> kept;
  std::map<std::filesystem::path, size_t> position;  // common Git folder → index in `kept`
  for (const LocalRepository& repository : repositories) {
    const std::optional<GitCommonDir> common =
        repository.is_git ? git_common_dir_of(repository.path) : std::nullopt;
    if (!common) {
      kept.push_back(repository);
      continue;
    }
    const auto [it, first] = position.emplace(common->path, kept.size());
    if (first) {
      kept.push_back(repository);
    } else if (!common->linked_worktree) {
      kept[it->second] = repository;  // the main working tree's values stand for the repository
    }
  }
  return kept;
}

RepositoryRecords build_repository_records(const std::vector<LocalRepository>& repositories) {
  RepositoryRecords result;
  std::map<std::string, std::string> folder_by_key;
  std::vector<Json> records;
  for (const LocalRepository& repository : one_entry_per_repository(repositories)) {
    if (!repository.is_git) continue;
    const std::string remote_url = repository.remote_url ? sanitize_remote_url(*repository.remote_url) : std::string();
    const std::string key = remote_url.empty() ? std::string() : repository_key(remote_url);
    // An address whose host cannot be told (an empty or bracketed one) is as good as none.
    if (key.empty()) {
      ++result.skipped_without_remote;
      continue;
    }
    const auto [seen, first] = folder_by_key.emplace(key, folder_name(repository));
    if (!first) {
      throw AccountSyncError("发现多个本机仓库使用同一个远端地址：" + remote_url + "，请先分开处理后再同步。涉及的文件夹：" +
                                 seen->second + "、" + folder_name(repository),
                             "DUPLICATE_REMOTE", 400);
    }
    std::string name = repository.remote_repo_name.value_or("");
    if (name.empty()) name = repository.name;
    if (name.empty()) name = "未命名仓库";
    Json record = Json::object();
    record["repository_key"] = key;
    record["name"] = name;
    record["remote_url"] = remote_url;
    record["description"] = repository.project_description;
    record["stage"] = repository.project_stage;
    records.push_back(std::move(record));
  }
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    return a["repository_key"].get<std::string>() < b["repository_key"].get<std::string>();
  });
  for (Json& record : records) result.records.push_back(std::move(record));
  return result;
}

void validate_manifest(const Json& manifest, const std::string& label) {
  if (!manifest.is_object()) cloud_invalid(label + "仓库资料格式不正确");
  const auto version = manifest.find("schema_version");
  if (version == manifest.end() || !version->is_number() || *version != Json(MANIFEST_SCHEMA_VERSION)) {
    cloud_invalid(label + "仓库资料版本不兼容，请升级 Tessary 后重试", "MANIFEST_VERSION_UNSUPPORTED");
  }
  for (const char* name : {"device_id", "device_name", "platform"}) {
    const auto it = manifest.find(name);
    if (it == manifest.end() || !it->is_string() || text::trim(it->get<std::string>()).empty()) {
      cloud_invalid(label + "设备资料格式不正确");
    }
  }
  const auto synced_at = manifest.find("synced_at");
  if (synced_at == manifest.end() || !synced_at->is_number_integer() ||
      (synced_at->is_number_integer() && !synced_at->is_number_unsigned() && synced_at->get<long long>() < 0)) {
    cloud_invalid(label + "同步时间格式不正确");
  }
  const auto repositories = manifest.find("repositories");
  if (repositories == manifest.end() || !repositories->is_array()) cloud_invalid(label + "仓库列表格式不正确");
  std::set<std::string> keys;
  for (const Json& record : *repositories) {
    if (!record.is_object()) cloud_invalid(label + "仓库资料格式不正确");
    const auto key = record.find("repository_key");
    if (key == record.end() || !key->is_string() || key->get<std::string>().empty() ||
        !keys.insert(key->get<std::string>()).second) {
      cloud_invalid(label + "仓库标识格式不正确");
    }
    for (const char* name : {"name", "remote_url", "description", "stage"}) {
      const auto it = record.find(name);
      if (it == record.end() || !it->is_string()) cloud_invalid(label + "仓库资料格式不正确");
    }
    if (repository_key(record["remote_url"].get<std::string>()) != key->get<std::string>()) {
      cloud_invalid(label + "仓库远端地址与标识不一致");
    }
  }
}

bool same_repository_info(const Json& left, const Json& right) {
  for (const char* name : {"name", "remote_url", "description", "stage"}) {
    if (text_member(left, name) != text_member(right, name)) return false;
  }
  return true;
}

Json compare_manifests(const Json& local_manifest, const Json& remote_items) {
  validate_manifest(local_manifest, "本机");
  if (!remote_items.is_array()) cloud_invalid("云端仓库资料格式不正确");
  const std::string own_device = local_manifest["device_id"].get<std::string>();
  std::map<std::string, Json> local;
  for (const Json& record : local_manifest["repositories"]) local[record["repository_key"].get<std::string>()] = record;

  Json devices = Json::array();
  std::set<std::string> seen_devices;
  std::map<std::string, Json> remote;  // key → array of RemoteVersion
  Json last_upload;  // this computer's newest earlier manifest
  for (const Json& item : remote_items) {
    if (!item.is_object() || !item.contains("data_value")) cloud_invalid("云端仓库资料格式不正确");
    Json value = item["data_value"];
    if (value.is_string()) {
      try {
        value = json_file::parse_bounded(value.get<std::string>());
      } catch (const Json::exception& e) {
        ACCOUNT_SYNC_LOG.error(std::string("云端仓库资料 JSON 解析失败：") + e.what());
        cloud_invalid("云端仓库资料已损坏，请稍后重试");
      }
    }
    validate_manifest(value, "云端");
    const std::string device_id = value["device_id"].get<std::string>();
    if (device_id == own_device) {
      if (last_upload.is_null() || value["synced_at"] > last_upload["synced_at"]) last_upload = value;
      continue;
    }
    if (!seen_devices.insert(device_id).second) cloud_invalid("云端存在重复的设备资料，请稍后重试");
    Json summary = Json::object();
    summary["device_id"] = value["device_id"];
    summary["device_name"] = value["device_name"];
    summary["platform"] = value["platform"];
    summary["synced_at"] = value["synced_at"];
    summary["repository_count"] = value["repositories"].size();
    devices.push_back(std::move(summary));
    for (const Json& record : value["repositories"]) {
      Json version = Json::object();
      version["device_id"] = value["device_id"];
      version["device_name"] = value["device_name"];
      version["synced_at"] = value["synced_at"];
      version["repository"] = record;
      Json& list = remote[record["repository_key"].get<std::string>()];
      if (list.is_null()) list = Json::array();
      list.push_back(std::move(version));
    }
  }

  std::set<std::string> all_keys;
  for (const auto& [key, record] : local) all_keys.insert(key);
  for (const auto& [key, versions] : remote) all_keys.insert(key);
  Json summary = Json::object();
  summary["only_local"] = 0;
  summary["only_remote"] = 0;
  summary["different"] = 0;
  summary["same"] = 0;
  Json diff = Json::array();
  for (const std::string& key : all_keys) {
    const auto local_it = local.find(key);
    const auto remote_it = remote.find(key);
    Json entry = Json::object();
    entry["repository_key"] = key;
    std::string status;
    if (local_it == local.end()) {
      status = "only_remote";
    } else if (remote_it == remote.end()) {
      status = "only_local";
    } else {
      const bool all_same = std::all_of(remote_it->second.begin(), remote_it->second.end(), [&](const Json& version) {
        return same_repository_info(version["repository"], local_it->second);
      });
      status = all_same ? "same" : "different";
    }
    entry["status"] = status;
    if (local_it != local.end()) entry["local"] = local_it->second;
    entry["remote_versions"] = remote_it != remote.end() ? remote_it->second : Json::array();
    if (status == "different") {
      const Json* preferred = nullptr;
      for (const Json& version : remote_it->second) {
        if (!preferred || version["synced_at"] > (*preferred)["synced_at"]) preferred = &version;
      }
      entry["preferred_remote"] = (*preferred)["repository"];
      // What this computer published for the key at its last sync, and when: the only time this
      // computer's values can be dated by, so the page can tell a newer cloud value from an older one.
      if (!last_upload.is_null()) {
        for (const Json& record : last_upload["repositories"]) {
          if (record["repository_key"] != key) continue;
          entry["local_last_upload"] = Json{{"synced_at", last_upload["synced_at"]}, {"repository", record}};
        }
      }
    }
    summary[status] = summary[status].get<long long>() + 1;
    diff.push_back(std::move(entry));
  }
  Json report = Json::object();
  report["device"] = local_manifest;
  report["devices"] = std::move(devices);
  report["summary"] = std::move(summary);
  report["diff"] = std::move(diff);
  return report;
}
