#include "http/frame.h"

#include <gtest/gtest.h>

#include "base/log.h"

TEST(FrameGuard, JsonDeclarationRule) {
  struct Case {
    std::string content_type;
    bool passes;
  };
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/merge-patch+json", true},
      {"application/vnd.api+json;v=1", true},
      {"text/plain", false},
      {"", false},
      {"application/jsonx", false},
      {"text/x+json", false},
      {"application/+json", true},
      {"application/json+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(declares_json(c.content_type), c.passes) << c.content_type;
}

TEST(FrameErrors, AUserErrorThrownByAHandlerBecomesItsErrorReply) {
  struct Case {
    UserError error;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {UserError("请先选择文件"), 400, R"({"error":"请先选择文件"})"},
      {UserError("冲突", ErrorKind::conflict, std::nullopt, UserError::CodeMember::Present), 409,
       R"({"error":"冲突","code":null})"},
      {UserError("已变化", ErrorKind::conflict, "file_list_changed", UserError::CodeMember::Present), 409,
       R"({"error":"已变化","code":"file_list_changed"})"},
      // A code kept inside the program stays out of the reply.
      {UserError("超时", ErrorKind::upstream_timeout, "AI_TIMEOUT"), 504, R"({"error":"超时"})"},
  };
  for (const Case& c : cases) {
    RouteTable routes;
    routes.add("POST", "/x", "x", [&c](const HttpRequest&) -> HttpReply { throw c.error; });
    HttpRequest request;
    request.method = "POST";
    request.path = "/x";
    const HttpReply reply = dispatch_request(routes, request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(FrameErrors, EachKindIsAnsweredWithItsStatus) {
  const std::pair<ErrorKind, int> table[] = {
      {ErrorKind::invalid_input, 400},   {ErrorKind::not_found, 404},       {ErrorKind::conflict, 409},
      {ErrorKind::internal, 500},        {ErrorKind::upstream_failed, 502}, {ErrorKind::unavailable, 503},
      {ErrorKind::upstream_timeout, 504},
  };
  for (const auto& [kind, status] : table) {
    UserError error("x", kind);
    error.upstream_status = 299;  // read only for a refusal passed on
    EXPECT_EQ(reply_status(error), status) << status;
  }
  // Another service's refusal keeps that service's status, whatever it is.
  for (const int passed_on : {401, 429, 503}) {
    UserError refused("x", ErrorKind::upstream_refused);
    refused.upstream_status = passed_on;
    EXPECT_EQ(reply_status(refused), passed_on);
  }
}

TEST(FrameErrors, AnythingElseIsLoggedAndAnsweredWithTheGeneric500) {
  RouteTable routes;
  routes.add("GET", "/x", "x", [](const HttpRequest&) -> HttpReply { throw std::logic_error("broken"); });
  HttpRequest request;
  request.method = "GET";
  request.path = "/x";
  logging::start_capture();
  const HttpReply reply = dispatch_request(routes, request);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "500 Internal Server Error");
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR app: 请求处理失败：GET /x\n"), std::string::npos) << log;
  EXPECT_NE(log.find("std::logic_error: broken"), std::string::npos) << log;
}
