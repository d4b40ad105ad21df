// Sign-in's own bookkeeping, with the account service replaced by a transport that answers as
// told. The browser round trip with the credential store is tested through the endpoints.
#include "account/account_session.h"

#include <gtest/gtest.h>

#include "account/account_error.h"
#include "base/log.h"

namespace {

AccountHttpOutcome answered(long status, std::string body) {
  AccountHttpOutcome outcome;
  outcome.status = status;
  outcome.body = std::move(body);
  return outcome;
}

TEST(AccountSignIn, AnAnswerWithoutAnAddressToOpenLeavesNoSignInPending) {
  logging::start_capture();
  std::vector<AccountHttpCall> calls;
  std::string authorization;  // the body of every answer
  AccountServiceSettings settings;
  settings.api_base = "http://127.0.0.1:9";
  const AccountClient client(settings, [&](const AccountHttpCall& call) {
    calls.push_back(call);
    return answered(200, authorization);
  });
  AccountSession session(client, DeviceIdentity{"id-1", "书房电脑", "linux"});

  for (const char* data : {R"({})", R"({"authorization_url": ""})", R"({"authorization_url": 5})"}) {
    SCOPED_TRACE(data);
    calls.clear();
    authorization = std::string(R"({"ok": true, "data": )") + data + "}";
    try {
      session.start_login(8123);
      ADD_FAILURE() << "no error";
    } catch (const AccountSyncError& e) {
      EXPECT_EQ(e.message(), "账号服务没有返回登录地址");
      EXPECT_EQ(e.code(), "INVALID_RESPONSE");
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "http://127.0.0.1:9/api/desktop-auth/request");
    const std::string state = Json::parse(calls[0].body)["state"].get<std::string>();
    // The browser could not have been sent anywhere: a callback with that state finds nothing.
    const std::string page = session.handle_callback({{"state", state}, {"code", "c-1"}});
    EXPECT_NE(page.find("登录申请已失效，请回到 Tessary 重新登录。"), std::string::npos) << page;
    EXPECT_EQ(calls.size(), 1u) << "no code exchange";
  }

  authorization = R"({"ok": true, "data": {"authorization_url": "https://sign-in.example/a"}})";
  EXPECT_EQ(session.start_login(8123), "https://sign-in.example/a");
  const std::string state = Json::parse(calls.back().body)["state"].get<std::string>();
  authorization = R"({"ok": false, "error": {"message": "授权码已过期", "code": "EXPIRED"}})";
  const std::string page = session.handle_callback({{"state", state}, {"code", "c-2"}});
  EXPECT_NE(page.find("<h2>授权码已过期</h2>"), std::string::npos) << page;
  EXPECT_EQ(calls.back().url, "http://127.0.0.1:9/api/desktop-auth/token");
}

}  // namespace
