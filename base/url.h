// Reading addresses: the parts of a URL by the generic syntax, whether a host is this computer,
// and the repository name at the end of a remote address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url {

struct UrlParts {
  std::string scheme;  // lower case; empty when there is none
  bool has_authority = false;
  std::string userinfo;
  bool has_userinfo = false;
  std::string host;  // an IPv6 host keeps its brackets
  std::string port;
  bool has_port = false;
  std::string path;
  std::string query;
  std::string fragment;
};

// nullopt when the text can't be read as an address (an unbalanced "[" or "]" around the host).
std::optional<UrlParts> split_url(std::string_view text);

// True for the hosts that name this computer: "localhost", "127.0.0.1" and "::1" (with or without
// the brackets split_url keeps), letters in any case. Other 127.x.y.z addresses are not counted:
// a test service on 127.0.0.2 stands for a remote one.
bool is_loopback_host(std::string_view host);

// True when the text (without brackets) is an IPv6 address as the C library's inet_pton reads
// one: groups of one to four hexadecimal digits, at most one "::" standing for one or more zero
// groups, eight groups in all, the last two of which may be written as a dotted IPv4 address
// (decimal, no leading zeros). No zone ("%eth0"). The same answer on every system.
bool is_ipv6_address(std::string_view text);

// The last path part of a remote address without ".git" ("git@host:team/app.git" gives "app");
// nullopt for an absent or empty address or an empty name.
std::optional<std::string> repo_name_from_url(const std::optional<std::string>& url);

}  // namespace url
