#include "base/url.h"

#include <gtest/gtest.h>

using url::repo_name_from_url;

TEST(Url, RepositoryNameFromRemoteAddress) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"https://example.com/team/app.git", "app"}, {"git@example.com:team/app.git", "app"},
      {"/srv/git/app.git/", "app"},                {"https://example.com/team/app/", "app"},
      {"git@example.com:app.git", "app"},          {"app.GIT", "app.GIT"},
      {"", std::nullopt},                          {std::nullopt, std::nullopt},
      {"https://example.com/", "example.com"},     {"///", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_name_from_url(c.url), c.name) << c.url.value_or("(none)");
}

TEST(Url, LoopbackHostsAreExactlyThisComputersThreeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},  {"LocalHost", true},     {"127.0.0.1", true},  {"[::1]", true},
      {"::1", true},        {"127.0.0.2", false},    {"127.1", false},     {"[::2]", false},
      {"", false},          {"localhost.", false},   {"localhost.example.com", false},
      {"0.0.0.0", false},   {"[::ffff:127.0.0.1]", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(url::is_loopback_host(host), loopback) << host;
}
