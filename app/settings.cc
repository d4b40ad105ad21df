#include "app/settings.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

const std::vector<std::string> DEFAULT_IGNORED_PATTERNS = {".DS_Store", "DS_Store", "Thumbs.db", "desktop.ini"};
const std::vector<std::string> SUPPORTED_PROVIDER_TYPES = {"custom",   "ollama",     "openai",
                                                           "deepseek", "openrouter", "siliconflow"};
const std::vector<std::string> SUPPORTED_PROTOCOLS = {"chat", "responses"};
const std::vector<std::string> PROXY_SCHEMES = {"http", "https", "socks5", "socks5h"};

const std::string DEFAULT_AI_PROMPT =
    "严格按以下格式生成：第一行只用一句完整、具体的话总结本次全部改动，概括共同完成的目标和结果，不要加标题、前缀或序号。"
    "空一行后，每行依次用 1、2、3 点说明，并采用“1、功能模块：具体改动及其结果”的格式。"
    "优先从用户能感知的页面、交互、数据流程和错误提示来划分模块；把同一目标下的前后端改动合并到一点，不要按文件名或代码层级逐个复述。"
    "每一点只保留有辨识度的事实，避免“优化代码”“完善功能”“调整逻辑”等空泛表述。"
    "不足三个模块时按实际数量输出，不要凑数。使用简体中文纯文本，不要输出分析过程或 Markdown 符号。";

#ifndef TESSARY_DEEPSEEK_HOST
#define TESSARY_DEEPSEEK_HOST "api.deepseek.com"
#endif

namespace {

constexpr const char* LOG = "app";

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The parts of an address by the generic URL syntax.
struct UrlParts {
  std::string scheme;  // lower case; empty when there is none
  bool has_authority = false;
  std::string userinfo;
  bool has_userinfo = false;
  std::string host;
  std::string port;
  bool has_port = false;
  std::string path;
  std::string query;
  std::string fragment;
};

bool is_scheme_text(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// nullopt when the text can't be read as an address (an unbalanced "[" or "]" around the host).
std::optional<UrlParts> split_url(std::string_view text) {
  UrlParts parts;
  std::string_view rest = text;
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && is_scheme_text(rest.substr(0, colon))) {
    parts.scheme = text::ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    parts.has_authority = true;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.has_userinfo = true;
      parts.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
    }
    const bool open = authority.find('[') != std::string_view::npos;
    const bool close = authority.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    std::string_view after_host = authority;
    if (open) {
      const size_t bracket = authority.find(']');
      parts.host = authority.substr(0, bracket + 1);
      after_host = authority.substr(bracket + 1);
      if (!after_host.empty() && after_host.front() != ':') return std::nullopt;
      if (!after_host.empty()) {
        parts.has_port = true;
        parts.port = after_host.substr(1);
      }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      parts.host = authority.substr(0, colon);
      parts.has_port = true;
      parts.port = authority.substr(colon + 1);
    } else {
      parts.host = authority;
    }
  }
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  parts.path = rest;
  return parts;
}

[[noreturn]] void refuse_ai(const std::string& message) { throw AiFeatureError(message, 400, "AI_CONFIG_INVALID"); }

std::string required_text(const Json& value, const std::string& label, size_t limit) {
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) refuse_ai(label + "不能为空");
  std::string trimmed = text::trim(value.get<std::string>());
  if (text::length(trimmed) > limit || text::has_control_char(trimmed)) refuse_ai(label + "格式不正确");
  return trimmed;
}

std::string safe_base_url(const Json& value) {
  std::string url = text::rtrim_char(required_text(value, "服务地址", 500), '/');
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts) refuse_ai("AI 服务地址格式不正确");
  if ((parts->scheme != "http" && parts->scheme != "https") || !parts->has_authority ||
      (parts->host.empty() && !parts->has_userinfo && !parts->has_port)) {
    refuse_ai("AI 服务地址格式不正确");
  }
  if (parts->has_userinfo || !parts->query.empty() || !parts->fragment.empty()) {
    refuse_ai("AI 服务地址只能填写基础地址");
  }
  return url;
}

Json member_or_null(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? Json() : *it;
}

}  // namespace

std::string get_default_scan_root() {
  if (const char* root = std::getenv("TESSARY_ROOT"); root && *root) return root;
  const std::filesystem::path home = paths::home_directory();
  for (const char* name : {"dev", "Developer", "Projects"}) {
    if (paths::is_directory(home / name)) return (home / name).string();
  }
  return home.string();
}

std::string normalize_directory(const Json& value) {
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) {
    throw InvalidValueError("扫描目录不能为空");
  }
  const std::string trimmed = text::trim(value.get<std::string>());
  if (trimmed.find('\0') != std::string::npos) throw InvalidValueError("扫描目录不存在或不是文件夹");
  const std::filesystem::path canonical = paths::canonical(paths::expand_user(trimmed));
  if (!paths::is_directory(canonical)) throw InvalidValueError("扫描目录不存在或不是文件夹");
  return canonical.string();
}

std::vector<std::string> normalize_ignored_patterns(const Json& value) {
  if (!value.is_array()) throw InvalidValueError("排除规则必须是列表");
  std::vector<std::string> result;
  for (const Json& member : value) {
    if (!member.is_string()) throw InvalidValueError("排除规则必须是文本");
    std::string pattern = text::trim(member.get<std::string>());
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    if (pattern.empty()) continue;
    if (pattern.find('\0') != std::string::npos || text::length(pattern) > 240) {
      throw InvalidValueError("排除规则无效");
    }
    if (!contains(result, pattern)) result.push_back(std::move(pattern));
  }
  if (result.size() > 100) throw InvalidValueError("排除规则不能超过 100 条");
  return result;
}

std::string normalize_git_proxy(const Json& value) {
  if (!value.is_string()) throw InvalidValueError("Git 网络代理必须是文本");
  const std::string trimmed = text::trim(value.get<std::string>());
  if (trimmed.empty()) return "";
  if (text::length(trimmed) > 300 || text::has_control_char(trimmed)) throw InvalidValueError("Git 网络代理地址无效");
  const std::optional<UrlParts> parts = split_url(trimmed);
  const bool port_ok = parts && (!parts->has_port || parts->port.empty() ||
                                 (parts->port.size() <= 5 &&
                                  std::all_of(parts->port.begin(), parts->port.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }) &&
                                  std::stol(parts->port) <= 65535));
  if (!port_ok) throw InvalidValueError("Git 网络代理端口无效");
  std::string host = parts->host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (!contains(PROXY_SCHEMES, parts->scheme) || host.empty() || parts->port.empty()) {
    throw InvalidValueError("Git 网络代理格式应类似 http://127.0.0.1:7897");
  }
  const std::string user = parts->userinfo.substr(0, parts->userinfo.find(':'));
  const size_t password_colon = parts->userinfo.find(':');
  const std::string password = password_colon == std::string::npos ? "" : parts->userinfo.substr(password_colon + 1);
  if (!user.empty() || !password.empty() || (parts->path != "" && parts->path != "/")) {
    throw InvalidValueError("Git 网络代理仅支持不含账号和路径的地址");
  }
  if (!parts->query.empty() || !parts->fragment.empty()) throw InvalidValueError("Git 网络代理地址不能包含参数或片段");
  return text::rtrim_char(trimmed, '/');
}

AiConfig default_ai_config() {
  return AiConfig{"deepseek", std::string("https://") + TESSARY_DEEPSEEK_HOST + "/v1", "chat", "deepseek-chat"};
}

AiConfig normalize_ai_config(const Json& value) {
  if (!value.is_object()) refuse_ai("AI 配置格式不正确");
  for (const auto& [key, member] : value.items()) {
    if (key != "provider_type" && key != "base_url" && key != "protocol" && key != "model") {
      refuse_ai("AI 配置包含不支持的字段");
    }
  }
  AiConfig config;
  config.provider_type = required_text(member_or_null(value, "provider_type"), "服务商", 40);
  if (!contains(SUPPORTED_PROVIDER_TYPES, config.provider_type)) refuse_ai("暂不支持这个 AI 服务商");
  config.protocol = required_text(member_or_null(value, "protocol"), "接口类型", 20);
  if (!contains(SUPPORTED_PROTOCOLS, config.protocol)) refuse_ai("暂不支持这个 AI 接口类型");
  config.base_url = safe_base_url(member_or_null(value, "base_url"));
  config.model = required_text(member_or_null(value, "model"), "模型", 200);
  return config;
}

std::string normalize_ai_prompt(const Json& value) {
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) refuse_ai("AI 生成要求不能为空");
  std::string prompt = text::trim(value.get<std::string>());
  if (text::length(prompt) > 4000 || text::has_control_char(prompt, U"\n\r\t")) refuse_ai("AI 生成要求格式不正确");
  return prompt;
}

Json ai_config_to_json(const AiConfig& config) {
  Json out = Json::object();
  out["provider_type"] = config.provider_type;
  out["base_url"] = config.base_url;
  out["protocol"] = config.protocol;
  out["model"] = config.model;
  return out;
}

Json settings_to_json(const SettingsRecord& record) {
  Json out = Json::object();
  out["scan_root"] = record.scan_root;
  out["ignored_patterns"] = record.ignored_patterns;
  out["ai"] = ai_config_to_json(record.ai);
  out["ai_prompt"] = record.ai_prompt;
  out["ai_key_binding"] = record.ai_key_binding;
  out["git_proxy"] = record.git_proxy;
  return out;
}

SettingsRecord load_settings(const std::string& settings_file, const std::string& default_scan_root,
                             const std::string& resource_directory) {
  Json saved = Json::object();
  std::error_code ec;
  if (std::filesystem::exists(settings_file, ec)) {
    try {
      std::string error;
      const std::optional<std::string> content = paths::read_file(settings_file, &error);
      if (!content) throw std::runtime_error(error);
      if (!text::is_valid_utf8(*content)) throw std::runtime_error("设置文件不是 UTF-8 文本");
      Json parsed = Json::parse(*content);
      if (!parsed.is_object()) throw std::runtime_error("设置文件的内容不是 JSON 对象");
      saved = std::move(parsed);
    } catch (...) {
      logging::error(LOG, "读取设置失败，将使用默认设置：" + settings_file, logging::current_exception_trace());
      saved = Json::object();
    }
  }
  const auto has = [&](const char* name) { return saved.contains(name); };

  SettingsRecord record;
  try {
    record.scan_root = normalize_directory(has("scan_root") ? saved["scan_root"] : Json(default_scan_root));
  } catch (const InvalidValueError&) {
    try {
      record.scan_root = normalize_directory(Json(default_scan_root));
    } catch (const InvalidValueError&) {
      record.scan_root = paths::canonical(resource_directory).string();
    }
  }
  try {
    record.ignored_patterns =
        normalize_ignored_patterns(has("ignored_patterns") ? saved["ignored_patterns"] : Json(DEFAULT_IGNORED_PATTERNS));
  } catch (const InvalidValueError&) {
    record.ignored_patterns = DEFAULT_IGNORED_PATTERNS;
  }
  try {
    record.ai = has("ai") ? normalize_ai_config(saved["ai"]) : default_ai_config();
  } catch (const AiFeatureError&) {
    logging::error(LOG, "AI 配置无效，将使用默认设置：" + settings_file, logging::current_exception_trace());
    record.ai = default_ai_config();
  }
  try {
    record.ai_prompt = has("ai_prompt") ? normalize_ai_prompt(saved["ai_prompt"]) : DEFAULT_AI_PROMPT;
  } catch (const AiFeatureError&) {
    logging::error(LOG, "AI 生成要求无效，将使用默认设置：" + settings_file, logging::current_exception_trace());
    record.ai_prompt = DEFAULT_AI_PROMPT;
  }
  try {
    record.git_proxy = has("git_proxy") ? normalize_git_proxy(saved["git_proxy"]) : "";
  } catch (const InvalidValueError&) {
    logging::error(LOG, "Git 网络代理设置无效，将跟随 Git 系统配置：" + settings_file,
                   logging::current_exception_trace());
    record.git_proxy = "";
  }
  record.ai_key_binding = has("ai_key_binding") && saved["ai_key_binding"].is_string()
                              ? saved["ai_key_binding"].get<std::string>()
                              : "";
  return record;
}
