/*
 * Holds the page's preferences as one JSON object in memory and in a file. Values from the file
 * and from requests pass the same check, which changes a copy and throws at the first bad entry.
 * An update checks, writes the file and only then replaces the values in memory, under one mutex.
 */
#include "app/page_preferences.h"

#include <fstream>
#include <iterator>

#include "app/app_log.h"
#include "base/text.h"
#include "base/user_error.h"
#include "base/utf8_path.h"

namespace {

// A version as the website writes it ("1.4.0", "2.0.0-rc.1"): enough for any, never a document.
constexpr size_t MAX_VERSION_LENGTH = 64;

}  // namespace

Json default_page_preferences() {
  return Json{{"attention_only", false}, {"group_by_folder", false}, {"diff_wrap", false}, {"dismissed_release", ""}};
}

Json apply_page_preferences(const Json& current, const Json& changes) {
  if (!changes.is_object()) throw InvalidValueError("页面偏好必须是对象");
  Json result = current;
  for (const auto& [name, value] : changes.items()) {
    // The defaults double as the list of known names, so a new preference must be added there
    // first.
    if (!default_page_preferences().contains(name)) throw InvalidValueError("未知的页面偏好：" + text::make_valid_utf8(name));
    if (name == "dismissed_release") {
      if (!value.is_string()) throw InvalidValueError("dismissed_release 必须是文本");
      const std::string& version = value.get_ref<const std::string&>();
      // The length counts bytes: 64 pass, 65 are refused. An empty text passes, as it is the
      // default.
      if (version.size() > MAX_VERSION_LENGTH || !text::is_valid_utf8(version) || text::has_control_char(version)) {
        throw InvalidValueError("dismissed_release 不是有效的版本号");
      }
    } else if (!value.is_boolean()) {
      throw InvalidValueError(name + " 必须是 true 或 false");
    }
    result[name] = value;
  }
  return result;
}

PagePreferences::PagePreferences(std::filesystem::path file) : file_(std::move(file)), values_(default_page_preferences()) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // never saved
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json saved = Json::parse(content, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is no object either, so
  // "not json" and "[1]" both end here.
  if (!saved.is_object()) {
    APP_LOG.warning("页面偏好文件无法读取，使用默认值：" + paths::to_utf8(file_));
    return;
  }
  // One by one, so that a value that no longer passes costs only itself.
  for (const auto& [name, value] : saved.items()) {
    try {
      values_ = apply_page_preferences(values_, Json{{name, value}});
    } catch (const UserError& refused) {
      APP_LOG.warning(std::string("页面偏好已忽略：") + refused.what());
    }
  }
}

Json PagePreferences::current() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Json PagePreferences::update(const Json& changes) {
  // Held across the write as well, so two updates can't start from the same values and lose one of
  // the changes.
  std::lock_guard lock(mutex_);
  Json next = apply_page_preferences(values_, changes);
  try {
    json_file::write_json_file(file_, next);
  } catch (const std::filesystem::filesystem_error& error) {
    APP_LOG.error("保存页面偏好失败：" + paths::to_utf8(file_) + "：" + error.what());
    throw UserError("保存页面偏好失败：" + text::make_valid_utf8(error.code().message()), ErrorKind::internal);
  }
  // Only after the write succeeded: a throw above leaves memory as it was.
  values_ = std::move(next);
  return values_;
}
