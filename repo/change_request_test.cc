/*
 * Tables of JSON inputs check how a request body's selected files and commit message are read. In
 * the first test a row's empty error text means the input must be accepted, otherwise the
 * refusal's text, status and missing code are compared.
 */
#include "repo/change_request.h"

#include <gtest/gtest.h>

#include "git/git_actions.h"
#include "http/frame.h"

namespace {

TEST(SelectedFiles, AListOfTextsOrTheSelectionRulesRefusal) {
  struct Case {
    Json files;
    std::vector<std::string> expected;  // empty: refused with `error`
    std::string error;
  };
  // One element past the 500 that a row below still accepts; with its last element a number, both
  // refusals apply and the size message must win.
  Json over_limit = Json::array_t(501, "a");
  over_limit.back() = 1;  // the size is judged before the elements
  const Case cases[] = {
      {Json::parse(R"(["a", "./a", ""])"), {"a", "./a", ""}, ""},  // paths are judged by the selection rule
      {Json::array_t(500, "a"), std::vector<std::string>(500, "a"), ""},
      {over_limit, {}, "一次最多处理 500 个文件"},
      {nullptr, {}, "请先选择文件"},
      {Json::array(), {}, "请先选择文件"},
      {"a", {}, "请先选择文件"},
      {Json::parse(R"({"0": "a"})"), {}, "请先选择文件"},
      {Json::parse(R"(["a", 1])"), {}, "选择中包含无效文件"},
      {Json::parse(R"([null])"), {}, "选择中包含无效文件"},
      {Json::parse(R"([["a"]])"), {}, "选择中包含无效文件"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that the rows of 500 elements don't flood a failure's output.
    SCOPED_TRACE(c.files.dump().substr(0, 60));
    if (c.error.empty()) {
      EXPECT_EQ(selected_files(c.files), c.expected);
      continue;
    }
    try {
      selected_files(c.files);
      // Without this, an input wrongly accepted would throw nothing and the row would pass.
      ADD_FAILURE() << "accepted";
    } catch (const GitActionError& e) {
      EXPECT_STREQ(e.what(), c.error.c_str());
      EXPECT_EQ(reply_status(e), 400);
      EXPECT_EQ(e.code, std::nullopt);
    }
  }
}

TEST(CommitMessageText, EmptyValuesGiveEmptyTextOthersTheirTextForm) {
  const std::pair<Json, std::string> cases[] = {
      {nullptr, ""},    {false, ""},        {0, ""},          {0.0, ""},
      {"", ""},         {Json::array(), ""}, {Json::object(), ""},
      {2024, "2024"},   {-7, "-7"},         {true, "true"},   {1.5, "1.5"},
      {" hi ", " hi "}, {Json::parse(R"([1, "a"])"), R"([1,"a"])"}, {Json::parse(R"({"a": 1})"), R"({"a":1})"},
  };
  // Several rows expect the same empty text, so the dumped input tells which one failed.
  for (const auto& [message, expected] : cases) EXPECT_EQ(commit_message_text(message), expected) << message.dump();
}

}  // namespace
