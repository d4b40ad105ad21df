// The media types shared-mime-info gives through GIO, as the AI's description names them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ai/ai_diff.h"

namespace {

TEST(AiDiff, MediaTypesByName) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.unknownext", "application/octet-stream"},
      {"LICENSE", "application/octet-stream"},
      {"a.png", "image/png"},
      {"a.TS", "text/x-typescript"},
      {"a.yml", "application/x-yaml"},
      {"a.php", "application/x-httpd-php"},
      {"a.py", "text/x-python"},
      {"a.rb", "text/plain"},
      {"a.svg", "image/svg+xml"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ai_mime_type(name), type) << name;
}

}  // namespace
