// The secret made at each start that every request must carry. Being the same user of this
// machine is not enough: a relay the owner runs (an HTTP proxy, `ssh -L`, socat) connects on
// behalf of anyone who reaches it. The window is handed the secret in-process; headless use
// prints it once in the address. The page then holds it as a cookie it can't read.
#pragma once

#include <string>
#include <string_view>

// The cookie that carries the secret, and the query member of the address that hands it over.
inline constexpr const char* SESSION_COOKIE = "tessary_session";
inline constexpr const char* SESSION_QUERY = "session";

// 32 random bytes from the system, in URL-safe base64 without padding (43 characters). Throws
// std::runtime_error when the system gives no random bytes.
std::string make_session_secret();

// Compares in a time that depends only on the lengths, so an attacker timing refusals learns
// nothing of the secret. An empty `presented` never matches.
bool is_session_secret(std::string_view presented, std::string_view secret);

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "" when it is not there.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

// The Set-Cookie value that hands `secret` to the page: HttpOnly, SameSite=Strict, for every path.
std::string session_cookie(const std::string& secret);

// The address that opens the page and hands it the secret once ("http://127.0.0.1:<port>/?session=...").
std::string session_entry_url(int port, const std::string& secret);
