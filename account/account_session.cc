/*
 * Runs the browser sign-in and answers for the stored token afterwards. Starting a sign-in leaves
 * a verifier and return address in a mutex-guarded map under a random state; the callback takes
 * that entry out, exchanges the code and saves the token. Status and logout work from the saved
 * token alone, and both can delete it. Callbacks are therefore tied to the session object that
 * started the sign-in, while the signed-in state is not.
 */
#include "account/account_session.h"

#include "account/account_crypto.h"
#include "account/account_error.h"
#include "account/account_token.h"
#include "base/text.h"
#include "http/request_body.h"

namespace {

// lower_bound lands on the first of several equal names, or on the next greater name when there is
// none, hence the comparison. A missing parameter reads as empty, just like a blank one.
std::string first_value(const std::multimap<std::string, std::string>& query, const std::string& name) {
  const auto it = query.lower_bound(name);
  return it != query.end() && it->first == name ? it->second : std::string();
}

// Works in one pass, so the ampersands it inserts are not escaped again: "<b>" becomes
// "&lt;b&gt;". Needed because callback pages can show messages that came from the account service.
std::string html_escape(const std::string& value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

// What the browser shows after the sign-in page sent it back here.
std::string callback_page(const std::string& message, bool is_error) {
  return std::string(
             "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>Tessary 登录</title>"
             "<body style='font:12px -apple-system,BlinkMacSystemFont,Segoe UI,sans-serif;padding:40px;color:") +
         (is_error ? "#b91c1c" : "#166534") + "'><h2>" + html_escape(message) +
         "</h2><p>可以关闭此页面并返回 Tessary。</p></body></html>";
}

// PKCE's S256 challenge: the verifier stays here until the code is exchanged.
std::string code_challenge(const std::string& verifier) {
  return account_crypto::base64url(account_crypto::sha256(verifier));
}

// The account service gave no user: empty by the one rule, except that a number, 0 included, is
// a user it gave, and keeps the sign-in.
bool no_user(const Json& user) { return !user.is_number() && is_empty_value(user); }

// An error without an HTTP status compares unequal to 401, so a failed connection counts as a
// refusal only if its code says so.
bool refused_token(const AccountSyncError& e) {
  return e.http_status == 401 || e.code() == "UNAUTHORIZED" || e.code() == "AUTH_REQUIRED";
}

}  // namespace

// The client is held by reference and must outlive the session.
AccountSession::AccountSession(const AccountClient& client, DeviceIdentity device)
    : client_(client), device_(std::move(device)) {}

// Lookup and removal happen under one lock, so of two callbacks with the same state only one gets
// the entry.
std::optional<AccountSession::PendingLogin> AccountSession::take_pending(const std::string& state) {
  std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(state);
  if (it == pending_.end()) return std::nullopt;
  PendingLogin entry = std::move(it->second);
  pending_.erase(it);
  return entry;
}

std::string AccountSession::start_login(int callback_port) {
  const std::string verifier = account_crypto::base64url(account_crypto::random_bytes(32));
  const std::string state = account_crypto::base64url(account_crypto::random_bytes(32));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(callback_port) + "/api/auth/callback";
  Json body = Json::object();
  body["client_id"] = CLIENT_ID;
  body["redirect_uri"] = redirect_uri;
  body["code_challenge"] = code_challenge(verifier);
  body["state"] = state;
  body["device_id"] = device_.device_id;
  body["device_name"] = device_.device_name;
  body["platform"] = device_.platform;
  // If this request throws, nothing has been stored yet and there is no entry to clean up.
  const Json data = client_.request("/api/desktop-auth/request", "POST", body);
  {
    // The lock covers only the insertion. It must be released before take_pending below, which
    // locks the same non-recursive mutex.
    std::lock_guard lock(pending_mutex_);
    pending_[state] = PendingLogin{verifier, redirect_uri};
  }
  const auto url = data.find("authorization_url");
  if (url == data.end() || !url->is_string() || url->get<std::string>().empty()) {
    // Nothing the user could open: the browser flow cannot go on, so the entry goes again.
    take_pending(state);
    throw AccountSyncError("账号服务没有返回登录地址", "INVALID_RESPONSE");
  }
  return url->get<std::string>();
}

std::string AccountSession::handle_callback(const std::multimap<std::string, std::string>& query) {
  const std::string state = text::trim(first_value(query, "state"));
  const std::string error = text::trim(first_value(query, "error"));
  // Taken before the error and code are looked at, so a cancelled or incomplete return uses up the
  // sign-in too. An unknown state stops here, without a request to the service.
  const std::optional<PendingLogin> entry = take_pending(state);
  if (!entry) return callback_page("登录申请已失效，请回到 Tessary 重新登录。", true);
  if (!error.empty()) return callback_page("你已取消 Tessary 登录。可以关闭此页面。", false);
  const std::string code = text::trim(first_value(query, "code"));
  if (code.empty()) return callback_page("网页没有返回有效授权码，请回到 Tessary 重试。", true);
  try {
    Json body = Json::object();
    body["client_id"] = CLIENT_ID;
    body["code"] = code;
    // The same address that was sent when the sign-in started, kept in the entry rather than
    // rebuilt.
    body["redirect_uri"] = entry->redirect_uri;
    body["code_verifier"] = entry->verifier;
    const Json data = client_.request("/api/desktop-auth/token", "POST", body);
    const auto token = data.find("access_token");
    if (token == data.end() || is_empty_value(*token) || !token->is_string()) {
      throw AccountSyncError("后台没有返回客户端登录凭证", "INVALID_RESPONSE");
    }
    // Saving sits inside the try, so an AccountSyncError raised here shows the error page instead
    // of the success page.
    account_token::save(token->get<std::string>());
  } catch (const AccountSyncError& e) {
    ACCOUNT_SYNC_LOG.error("桌面授权回跳处理失败：" + e.message());
    return callback_page(e.message(), true);
  }
  return callback_page("登录成功，可以返回 Tessary。", false);
}

Json AccountSession::signed_out_status() const {
  Json out = Json::object();
  out["logged_in"] = false;
  out["device"] = device_.to_json();
  return out;
}

Json AccountSession::status() {
  const std::string token = account_token::load();
  if (token.empty()) return signed_out_status();
  Json data;
  try {
    data = client_.request("/api/auth/me", "GET", std::nullopt, token);
  } catch (const AccountSyncError& e) {
    // Only a refusal signs the user out. Other failures, such as a server error with status 500,
    // pass to the caller and leave the token in place.
    if (!refused_token(e)) throw;
    account_token::erase();
    return signed_out_status();
  }
  const auto user = data.find("user");
  // A successful answer without a user is handled like a refused token.
  if (user == data.end() || no_user(*user)) {
    account_token::erase();
    return signed_out_status();
  }
  Json out = Json::object();
  out["logged_in"] = true;
  out["user"] = *user;
  out["device"] = device_.to_json();
  return out;
}

Json AccountSession::logout() {
  const std::string token = account_token::load();
  if (token.empty()) return signed_out_status();
  bool confirmed = true;
  try {
    client_.request("/api/native/auth/logout", "POST", std::nullopt, token);
  } catch (const AccountSyncError& e) {
    ACCOUNT_SYNC_LOG.error("客户端退出请求失败：" + e.message());
    confirmed = false;
  }
  // Comes after the request, which authenticates with the token, and runs whether or not the
  // service confirmed.
  account_token::erase();
  if (!confirmed) {
    // Thrown only once the token is gone, so the caller sees an error although this computer is
    // already signed out.
    throw AccountSyncError("本机已退出，但后台未确认设备下线，请稍后在账号中心检查。");
  }
  return signed_out_status();
}
