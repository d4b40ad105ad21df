/*
 * Checks single settings and loads the settings file into a SettingsRecord. The normalize
 * functions return a cleaned value or throw, and load_settings catches the refusal field by field,
 * so one bad value costs only that field. A file that can't be read or parsed counts as an empty
 * object, which gives each field its default. settings_to_json and load_settings share the member
 * names, so a new field must be added to both.
 */
#include "app/settings.h"

#include <algorithm>
#include <filesystem>

#include "app/app_log.h"
#include "base/json_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "git/git_proxy.h"

// Stands in when the saved list is absent or refused. A saved empty list is valid and stays empty.
const std::vector<std::string> DEFAULT_IGNORED_PATTERNS = {".DS_Store", "DS_Store", "Thumbs.db", "desktop.ini"};

namespace {

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::string get_default_scan_root(const std::optional<std::string>& tessary_root, const std::filesystem::path& home) {
  // Returned unchecked; load_settings puts it through normalize_directory later.
  if (tessary_root && !tessary_root->empty()) return *tessary_root;
  // The order decides: a home with both Developer and Projects, but no dev, gives Developer.
  for (const char* name : {"dev", "Developer", "Projects"}) {
    if (paths::is_directory(home / name)) return paths::to_utf8(home / name);
  }
  return paths::to_utf8(home);
}

std::string normalize_directory(const Json& value, const std::string& home) {
  // The type is tested first because get<std::string>() on another type throws a JSON error, which
  // the InvalidValueError handlers in load_settings would not catch.
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) {
    throw InvalidValueError("扫描目录不能为空");
  }
  const std::string trimmed = text::trim(value.get<std::string>());
  // System calls end a path at the first NUL, so "/a\0b" could otherwise be tested as "/a".
  if (trimmed.find('\0') != std::string::npos) throw InvalidValueError("扫描目录不存在或不是文件夹");
  // "~" is expanded first, since to the file system it is an ordinary name.
  const std::filesystem::path canonical = paths::canonical(paths::from_utf8(paths::expand_user(trimmed, home)));
  if (!paths::is_directory(canonical)) throw InvalidValueError("扫描目录不存在或不是文件夹");
  return paths::to_utf8(canonical);
}

// Keeps the order of first appearance: " a\b ", "a/b" and "" together give the single pattern
// "a/b".
std::vector<std::string> normalize_ignored_patterns(const Json& value) {
  if (!value.is_array()) throw InvalidValueError("排除规则必须是列表");
  std::vector<std::string> result;
  for (const Json& member : value) {
    if (!member.is_string()) throw InvalidValueError("排除规则必须是文本");
    std::string pattern = text::trim(member.get<std::string>());
    // Done before the duplicate test, so both spellings of a separator count as one pattern.
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    if (pattern.empty()) continue;
    // Measured after trimming; a length of 240 passes, 241 is refused.
    if (pattern.find('\0') != std::string::npos || text::length(pattern) > 240) {
      throw InvalidValueError("排除规则无效");
    }
    if (!contains(result, pattern)) result.push_back(std::move(pattern));
  }
  // Counts what is left: 150 members of which 60 are repeats leave 90 and pass. Too many refuse
  // the whole list instead of cutting it short.
  if (result.size() > 100) throw InvalidValueError("排除规则不能超过 100 条");
  return result;
}

int normalize_auto_fetch_minutes(const Json& value) {
  // 30.0 is a whole number of minutes too; true, "30" and 30.5 are not.
  if (!value.is_number() || value.is_boolean()) throw InvalidValueError("自动获取间隔必须是整数分钟");
  const double minutes = value.get<double>();
  // The cast drops the fraction, so 30.5 becomes 30 and no longer equals itself.
  if (minutes != static_cast<double>(static_cast<long long>(minutes))) throw InvalidValueError("自动获取间隔必须是整数分钟");
  // Comes before the range test, which would refuse 0 as below the minimum.
  if (minutes == 0) return 0;
  // Both ends are allowed: 15 and 1440 pass, 14 and 1441 don't.
  if (minutes < MIN_AUTO_FETCH_MINUTES || minutes > MAX_AUTO_FETCH_MINUTES) {
    throw InvalidValueError("自动获取间隔应为 " + std::to_string(MIN_AUTO_FETCH_MINUTES) + " 到 " +
                            std::to_string(MAX_AUTO_FETCH_MINUTES) + " 分钟，或 0（关闭）");
  }
  return static_cast<int>(minutes);
}

std::string normalize_git_proxy_setting(const Json& value) {
  if (!value.is_string()) throw InvalidValueError("Git 网络代理必须是文本");
  return normalize_git_proxy(value.get<std::string>());
}

// Writes defaults too, so a file made from this keeps its values even if a default changes later.
Json settings_to_json(const SettingsRecord& record) {
  Json out = Json::object();
  out["scan_root"] = record.scan_root;
  out["ignored_patterns"] = record.ignored_patterns;
  out["ai"] = ai_config_to_json(record.ai);
  out["ai_prompt"] = record.ai_prompt;
  out["ai_key_binding"] = record.ai_key_binding;
  out["git_proxy"] = record.git_proxy;
  out["auto_fetch_minutes"] = record.auto_fetch_minutes;
  return out;
}

SettingsRecord load_settings(const std::string& settings_file, const std::string& default_scan_root,
                             const std::string& resource_directory, const std::string& home) {
  Json saved = Json::object();
  std::error_code ec;
  // With `ec`, a failed check returns false instead of throwing, so it is treated like a missing
  // file: defaults, and nothing logged.
  if (std::filesystem::exists(paths::from_utf8(settings_file), ec)) {
    try {
      std::string error;
      const std::optional<std::string> content = paths::read_file(paths::from_utf8(settings_file), &error);
      // Thrown only to reach the handler below, so that each cause ends in the same log entry and
      // fallback.
      if (!content) throw std::runtime_error(error);
      if (!text::is_valid_utf8(*content)) throw std::runtime_error("设置文件不是 UTF-8 文本");
      Json parsed = json_file::parse_bounded(*content);
      if (!parsed.is_object()) throw std::runtime_error("设置文件的内容不是 JSON 对象");
      // Assigned only once known to be an object; looking up a member by name in an array would
      // throw.
      saved = std::move(parsed);
    } catch (...) {
      APP_LOG.error("读取设置失败，将使用默认设置：" + settings_file, logging::current_exception_trace());
      saved = Json::object();
    }
  }
  // Asked before each saved[...], which would insert a null for a missing name. A member that is
  // present but null counts as there and goes to its rule.
  const auto has = [&](const char* name) { return saved.contains(name); };

  SettingsRecord record;
  try {
    record.scan_root = normalize_directory(has("scan_root") ? saved["scan_root"] : Json(default_scan_root), home);
  } catch (const InvalidValueError&) {
    // The default folder must pass the same rule, as it may not exist either. The last resort, the
    // resource directory, is taken without that check, so no refusal can come from it.
    try {
      record.scan_root = normalize_directory(Json(default_scan_root), home);
    } catch (const InvalidValueError&) {
      record.scan_root = paths::to_utf8(paths::canonical(paths::from_utf8(resource_directory)));
    }
  }
  try {
    record.ignored_patterns =
        normalize_ignored_patterns(has("ignored_patterns") ? saved["ignored_patterns"] : Json(DEFAULT_IGNORED_PATTERNS));
  } catch (const InvalidValueError&) {
    record.ignored_patterns = DEFAULT_IGNORED_PATTERNS;
  }
  try {
    // The AI rules refuse with AiFeatureError, not InvalidValueError, so the handler has to name
    // that type.
    record.ai = has("ai") ? normalize_ai_config(saved["ai"]) : default_ai_config();
  } catch (const AiFeatureError&) {
    APP_LOG.error("AI 配置无效，将使用默认设置：" + settings_file, logging::current_exception_trace());
    record.ai = default_ai_config();
  }
  try {
    record.ai_prompt = has("ai_prompt") ? normalize_ai_prompt(saved["ai_prompt"]) : DEFAULT_AI_PROMPT;
  } catch (const AiFeatureError&) {
    APP_LOG.error("AI 生成要求无效，将使用默认设置：" + settings_file, logging::current_exception_trace());
    record.ai_prompt = DEFAULT_AI_PROMPT;
  }
  try {
    // An empty text means that Git's own configuration decides, both when nothing was saved and
    // when the value is refused.
    record.git_proxy = has("git_proxy") ? normalize_git_proxy_setting(saved["git_proxy"]) : "";
  } catch (const InvalidValueError&) {
    APP_LOG.error("Git 网络代理设置无效，将跟随 Git 系统配置：" + settings_file,
                   logging::current_exception_trace());
    record.git_proxy = "";
  }
  // An older file has no such member: automatic fetching stays off. A value the rule refuses
  // falls back the same way, silently, like the folder and the patterns.
  try {
    record.auto_fetch_minutes = has("auto_fetch_minutes") ? normalize_auto_fetch_minutes(saved["auto_fetch_minutes"]) : 0;
  } catch (const InvalidValueError&) {
    record.auto_fetch_minutes = 0;
  }
  // No try surrounds this, so the type is tested before get. Anything but a text becomes "",
  // without a log entry.
  record.ai_key_binding = has("ai_key_binding") && saved["ai_key_binding"].is_string()
                              ? saved["ai_key_binding"].get<std::string>()
                              : "";
  return record;
}
