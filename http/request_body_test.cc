/*
 * Checks the empty-value rule, the body rule and the typed member reads, mostly through tables of
 * JSON texts. Helpers wrap a text in a request and turn each read into one string, so that a
 * returned value and a thrown refusal can be compared in the same column. The last tests cover the
 * type of the thrown refusal and objects that did not come from a request.
 */
#include "http/request_body.h"

#include <gtest/gtest.h>

namespace {

HttpRequest with_body(const std::string& body) {
  HttpRequest request;
  request.body = body;
  return request;
}

// The one value `v` is sent for: {"v": <json>}, or no member at all for nullptr.
RequestBody body_with(const char* json) {
  // The text is spliced in unquoted, so a JSON string must bring its own quotes. For nullptr the
  // body still has a member, only not "v".
  return RequestBody(with_body(json ? std::string("{\"v\":") + json + "}" : std::string("{\"other\":1}")));
}

// What a typed read gave: its value, or the message of the refusal it threw.
template <class Read>
std::string outcome(Read read) {
  // The prefixes keep an empty text ("value:") apart from a refusal. An exception that is not a
  // UserError passes through and fails the test.
  try {
    return "value:" + read();
  } catch (const UserError& e) {
    return std::string("refused:") + e.what();
  }
}

// Its message differs from the body rule's, so a refused outcome shows which of the two threw.
const UserError REFUSAL("类型不对");

}  // namespace

TEST(EmptyValue, OneRuleForEveryKind) {
  // 1e-400 counts as empty here because parsing has already rounded it to 0.0; the body rule,
  // which looks at the text, refuses it. The largest 64-bit unsigned number exercises the unsigned
  // branch, and [0] shows that a container's contents are not judged.
  const std::pair<const char*, bool> cases[] = {
      {"null", true},   {"false", true},  {"0", true},     {"-0", true},    {"0.0", true},   {"1e-400", true},
      {"\"\"", true},   {"[]", true},     {"{}", true},    {"true", false}, {"1", false},    {"-1", false},
      {"0.5", false},   {"\" \"", false}, {"\"0\"", false}, {"[0]", false}, {"{\"a\":0}", false},
      {"18446744073709551615", false},
  };
  for (const auto& [json, empty] : cases) EXPECT_EQ(is_empty_value(Json::parse(json)), empty) << json;
}

TEST(BodyRule, EmptyValuesAreAnEmptyObjectAndOtherNonObjectsAreRefused) {
  // A nullptr in the second place means the body must be refused. " {\"a\":[]} " keeps its member,
  // since emptiness is judged for the body as a whole and not inside it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "{}"},        {"null", "{}"},    {"false", "{}"},     {"0", "{}"},       {"-0.0e5", "{}"},
      {"\"\"", "{}"},    {"[]", "{}"},      {"{}", "{}"},        {"{oops", "{}"},   {" {\"a\":[]} ", R"({"a":[]})"},
      {"true", nullptr}, {"1", nullptr},    {"1e-400", nullptr}, {"\"x\"", nullptr}, {"[0]", nullptr},
  };
  for (const auto& [body, read] : cases) {
    SCOPED_TRACE(body);
    if (read) {
      EXPECT_EQ(read_json_body(with_body(body)), Json::parse(read));
    } else {
      // dump() only gives outcome() a string to return; the throw is expected before it.
      EXPECT_EQ(outcome([&] { return read_json_body(with_body(body)).dump(); }), "refused:请求格式不正确");
    }
  }
}

TEST(RequestBodyReads, EachReadOverTheSameValues) {
  struct Case {
    const char* sent;  // nullptr: the member is absent
    const char* member;
    bool flag;
    std::string text;
    std::string text_or;
    std::string optional_text;
  };
  // The null row is where the text reads part: text and text_or refuse it, while optional_text
  // takes it as left out. The "true" string row shows that flag does not convert text.
  const Case cases[] = {
      {nullptr, "null", false, "refused:类型不对", "value:(absent)", "value:(none)"},
      {"null", "null", false, "refused:类型不对", "refused:类型不对", "value:(none)"},
      {"\"\"", "\"\"", false, "value:", "value:", "value:"},
      {"\" a \"", "\" a \"", false, "value: a ", "value: a ", "value: a "},
      {"0", "0", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"false", "false", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"true", "true", true, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"1", "1", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"\"true\"", "\"true\"", false, "value:true", "value:true", "value:true"},
      {"[]", "[]", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"{}", "{}", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
      {"[\"a\"]", "[\"a\"]", false, "refused:类型不对", "refused:类型不对", "refused:类型不对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent ? c.sent : "(absent)");
    const RequestBody body = body_with(c.sent);
    EXPECT_EQ(body.find("v") != nullptr, c.sent != nullptr);
    EXPECT_EQ(body.member("v"), Json::parse(c.member));
    static const Json FALLBACK = "fallback";
    // A null that was sent must come back as null, not as the fallback.
    EXPECT_EQ(body.member_or("v", FALLBACK), c.sent ? Json::parse(c.sent) : FALLBACK);
    EXPECT_EQ(body.flag("v"), c.flag);
    EXPECT_EQ(outcome([&] { return body.text("v", REFUSAL); }), c.text);
    EXPECT_EQ(outcome([&] { return body.text_or("v", "(absent)", REFUSAL); }), c.text_or);
    // "(none)" marks nullopt, so that it differs from an empty string.
    EXPECT_EQ(outcome([&] { return body.optional_text("v", REFUSAL).value_or("(none)"); }), c.optional_text);
  }
}

TEST(RequestBodyReads, TheRefusalKeepsItsOwnType) {
  // The reads are templates on the refusal's type, so `throw refusal` throws a KeyRefused; a plain
  // `const UserError&` parameter would cut it down to UserError.
  struct KeyRefused : UserError {
    KeyRefused() : UserError("密钥不对", ErrorKind::invalid_input, "KEY") {}
  };
  // A number is present and not a string, the one situation in which all three reads refuse.
  const RequestBody body = body_with("5");
  EXPECT_THROW(body.text("v", KeyRefused()), KeyRefused);
  EXPECT_THROW(body.text_or("v", "", KeyRefused()), KeyRefused);
  EXPECT_THROW(body.optional_text("v", KeyRefused()), KeyRefused);
}

TEST(RequestBodyReads, AStoredRecordIsReadLikeABodyAndANonObjectHasNoMembers) {
  const RequestBody stored(Json{{"stage", "idea"}, {"description", nullptr}});
  EXPECT_EQ(stored.member("stage"), "idea");
  EXPECT_TRUE(stored.member("description").is_null());
  EXPECT_EQ(stored.find("label"), nullptr);
  // The first two hold the very text that is looked up, yet a string or an array element is not a
  // member name.
  for (const Json& not_an_object : {Json("stage"), Json::array({"stage"}), Json()}) {
    const RequestBody record(not_an_object);
    EXPECT_EQ(record.find("stage"), nullptr) << not_an_object.dump();
    EXPECT_TRUE(record.member("stage").is_null());
  }
}
