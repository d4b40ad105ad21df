// The addresses the page may open in the system browser: the maker's authorization page, and
// the download page of a newer release on the maker's website.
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

// Any page of the maker's website over HTTPS, the host compared exactly as for the authorization
// page (so no port and no user name); the address comes from the website's release file. Returns
// the reassembled address or throws BridgeError "只能打开 Corvane 官网的下载页面".
std::string check_download_url(std::string_view url, std::string_view website_host);
