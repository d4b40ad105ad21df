// The one address the page may open in the system browser: the maker's authorization page.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A bridge call's failure; the message reaches the page's script as the rejection.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the reassembled address (query and fragment kept) or throws BridgeError with
// "只能打开 Corvane 官方授权页面" or "授权页面地址无效".
std::string check_authorize_url(std::string_view url, std::string_view website_host);
