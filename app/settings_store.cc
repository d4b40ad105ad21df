/*
 * Completes partial settings changes into whole records, writes them to disk and hands them to
 * readers as shared snapshots. Two mutexes split the work: change_mutex_ is held through a whole
 * update, file write included, while pointer_mutex_ is taken just for the pointer, so readers
 * don't wait for the disk.
 */
#include "app/settings_store.h"

#include <filesystem>

#include "base/utf8_path.h"

void save_settings(const std::string& data_directory, const SettingsRecord& record) {
  json_file::write_json_file(paths::from_utf8(data_directory) / SETTINGS_FILE, settings_to_json(record));
}

SettingsStore::SettingsStore(std::string data_directory, SettingsRecord initial)
    : data_directory_(std::move(data_directory)), current_(std::make_shared<const SettingsRecord>(std::move(initial))) {}

std::shared_ptr<const SettingsRecord> SettingsStore::current() const {
  std::lock_guard lock(pointer_mutex_);
  return current_;
}

SettingsRecord SettingsStore::save(const SettingsChange& change) {
  return update([&change](const SettingsRecord&) { return change; });
}

// `make_change` runs with change_mutex_ held, so it may call current() but not save() or update()
// on the same store: std::mutex isn't recursive.
SettingsRecord SettingsStore::update(const std::function<SettingsChange(const SettingsRecord& current)>& make_change) {
  std::lock_guard serialise(change_mutex_);
  const std::shared_ptr<const SettingsRecord> before = current();
  const SettingsChange change = make_change(*before);
  SettingsRecord next;
  next.scan_root = change.scan_root;
  next.ignored_patterns = change.ignored_patterns;
  next.ai = change.ai.value_or(before->ai);
  next.ai_prompt = change.ai_prompt.value_or(before->ai_prompt);
  next.ai_key_binding = change.ai_key_binding.value_or(before->ai_key_binding);
  next.git_proxy = change.git_proxy.value_or(before->git_proxy);
  next.auto_fetch_minutes = change.auto_fetch_minutes.value_or(before->auto_fetch_minutes);
  save_settings(data_directory_, next);
  auto replacement = std::make_shared<const SettingsRecord>(next);
  std::lock_guard lock(pointer_mutex_);
  current_ = std::move(replacement);
  return next;
}
