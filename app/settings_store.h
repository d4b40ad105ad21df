// The current settings: one immutable record replaced as a whole. Readers take one snapshot per
// request and never see a mix; changes are serialised together with the settings-file write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/settings.h"

// A save's arguments: the first two are required, a left-out one keeps its current value.
struct SettingsChange {
  std::string scan_root;
  std::vector<std::string> ignored_patterns;
  std::optional<ValidatedAiConnection> ai;
  std::optional<std::string> ai_key_binding;
  std::optional<std::string> ai_prompt;
  std::optional<std::string> git_proxy;
  std::optional<int> auto_fetch_minutes;
};

// Writes the completed record to ".tessary-settings.json" in `data_directory` (through
// ".tessary-settings.json.tmp"). Throws std::filesystem::filesystem_error.
void save_settings(const std::string& data_directory, const SettingsRecord& record);

class SettingsStore {
 public:
  SettingsStore(std::string data_directory, SettingsRecord initial);

  std::shared_ptr<const SettingsRecord> current() const;
  // Completes the change from the current settings, writes the file, and only then makes the
  // result current. A failed write changes nothing and reaches the caller.
  SettingsRecord save(const SettingsChange& change);
  // The same, with the change made from the current settings while no other change can run, so
  // that what it keeps of them is exactly what it replaces. Whatever `make_change` throws leaves
  // the settings as they were.
  SettingsRecord update(const std::function<SettingsChange(const SettingsRecord& current)>& make_change);

 private:
  std::string data_directory_;
  mutable std::mutex pointer_mutex_;
  std::mutex change_mutex_;
  std::shared_ptr<const SettingsRecord> current_;
};
