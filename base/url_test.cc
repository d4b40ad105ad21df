/*
 * Runs the address helpers over tables of inputs and expected answers, one table for each function
 * tested. The loops use EXPECT_EQ and print the input, so one wrong row is named and does not hide
 * the rows after it.
 */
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
  // Hosts are compared as text and not resolved, so "127.1", "localhost." and the IPv4-mapped form
  // do not count.
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},  {"LocalHost", true},     {"127.0.0.1", true},  {"[::1]", true},
      {"::1", true},        {"127.0.0.2", false},    {"127.1", false},     {"[::2]", false},
      {"", false},          {"localhost.", false},   {"localhost.example.com", false},
      {"0.0.0.0", false},   {"[::ffff:127.0.0.1]", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(url::is_loopback_host(host), loopback) << host;
}

TEST(Url, Ipv6AddressesAreReadAsInetPtonReadsThem) {
  struct Case {
    const char* text;
    bool address;
  };
  const Case cases[] = {
      {"::1", true},
      {"::", true},
      {"2001:db8::8a2e:370:7334", true},
      {"2001:0db8:0000:0000:0000:8a2e:0370:7334", true},
      {"FE80::1", true},
      {"1::", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"", false},
      {":", false},
      {":::", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"::1:2:3:4:5:6:7:8", false},
      {":1::2", false},
      {"1::2:", false},
      {"12345::1", false},
      {"zz", false},
      {"g::1", false},
      {"::1%eth0", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"::1.2.3", false},
      {"::1.2.3.256", false},
      {"::01.2.3.4", false},
      {"::1.2.3.4.5", false},
      {"::1.2.3.4:5", false},
      {"127.0.0.1", false},
      {"[::1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url::is_ipv6_address(c.text), c.address) << c.text;
}
