// What the page remembers between starts of the window: a few switches and the release notice
// the user put off. Kept in the data directory, since the page's own storage belongs to an
// address whose port changes at every start.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/json_file.h"

inline constexpr const char* PAGE_PREFERENCES_FILE = ".tessary-page.json";

// Every known preference with its value when never set. Nothing else is kept.
Json default_page_preferences();

// `changes` is a JSON object of known preferences with valid values; returns `current` with them
// applied. InvalidValueError (400) for anything else: an unknown name, a value of the wrong
// kind, a release version that is too long or not plain text.
Json apply_page_preferences(const Json& current, const Json& changes);

class PagePreferences {
 public:
  // Reads the file; a missing or unreadable one (or values that no longer pass) gives the defaults
  // for what it lacks, with a WARNING for the unreadable.
  explicit PagePreferences(std::filesystem::path file);

  Json current() const;
  // Applies `changes` and writes the file whole; returns every preference. Throws as
  // apply_page_preferences, or UserError (500) when the file can't be written (nothing changes).
  Json update(const Json& changes);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_;
};
