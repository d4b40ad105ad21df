/*
 * Tests the operation table from three sides: the scripts written from it, the names the page's
 * own scripts call, and the dispatch of a call to the host. Scripts are compared as text, so no
 * web engine runs. For dispatch, a recording host and reply write what they were asked and told
 * into strings, which the test compares with a table of cases.
 */
#include "desktop/bridge_operations.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Writes how it was answered into `outcome`.
class RecordedReply final : public BridgeReply {
 public:
  // The string belongs to the test: the reply is handed over and destroyed during the dispatch, so
  // its outcome has to be kept outside it.
  explicit RecordedReply(std::string& outcome) : outcome_(outcome) {}
  // The prefix keeps a text apart from the other answers: the text `null` is recorded as `string
  // null`, the null value as `null`.
  void resolve_string(const std::string& value) override { outcome_ = "string " + value; }
  void resolve_null() override { outcome_ = "null"; }
  void resolve_true() override { outcome_ = "true"; }
  void reject(const std::string& message) override { outcome_ = "reject " + message; }

 private:
  std::string& outcome_;
};

// Writes which operation ran, with what, into `call`, and answers true.
class RecordingHost final : public BridgeHost {
 public:
  // Stays empty when no host method runs, as with a refused name or `report_rendered`, which is
  // answered without the host.
  std::string call;

  void choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) override {
    call = "choose_directory " + start;
    reply->resolve_true();
  }
  void open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) override {
    // Two operations share this method and differ only in the flag, so the flag has to show in the
    // record.
    call = "open_external_url " + url + (download_page ? " download_page" : "");
    reply->resolve_true();
  }
  void open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) override {
    call = "open_repo_folder " + target + (terminal ? " terminal" : "");
    reply->resolve_true();
  }
  void open_repo_file(std::unique_ptr<BridgeReply> reply, std::string target, std::string path) override {
    call = "open_repo_file " + target + " " + path;
    reply->resolve_true();
  }
};

// The operation names a page script calls on the bridge object.
std::set<std::string> names_called_in(const std::string& file) {
  const std::string script = testing_support::read_file(testing_support::source_resources() / "static" / file);
  // Finds calls by their text, after one of three spellings of the bridge object:
  // `native.open_repo_file(` gives `open_repo_file`. A name put together at run time would not be
  // found.
  const std::regex call(R"((?:native|bridge\(\)|window\.tessary)\.([a-z_]+))");
  std::set<std::string> names;
  // The iterator keeps references to both `script` and `call`, so they must be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(script.begin(), script.end(), call); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(BridgeOperations, ScriptOffersEachOperationOnlyWhenOfferedAndCarriesTheToken) {
  for (const bool window_test : {false, true}) {
    SCOPED_TRACE(window_test ? "with the window test's operations" : "ordinary run");
    const std::string script = bridge_script("Tok-en_42", window_test);
    EXPECT_NE(script.find("const handler = window.webkit.messageHandlers.tessary;"), std::string::npos);
    EXPECT_NE(script.find("const token = 'Tok-en_42';"), std::string::npos);
    for (const BridgeOperation& operation : bridge_operations()) {
      const std::string name(operation.name);
      // Restates the table's filter, which is private to its own source file.
      const bool offered = !operation.window_test_only || window_test;
      // Comparing presence with `offered` catches both a missing method and one offered when it
      // should not be. This line looks for the definition, the next for the name sent to the
      // window.
      EXPECT_EQ(script.find("\n    " + name + ": (") != std::string::npos, offered) << name;
      EXPECT_EQ(script.find("call('" + name + "', [") != std::string::npos, offered) << name;
    }
    // Two texts reach the window as two texts, a missing one as "".
    EXPECT_NE(script.find("open_repo_file: (repo, path) => call('open_repo_file', [repo == null ? '' : "
                          "String(repo), path == null ? '' : String(path)]),"),
              std::string::npos);
  }
}

// The browser's script offers the same methods from the same table, each a fetch of its endpoint.
TEST(BridgeOperations, FetchScriptOffersTheSameMethodsOverTheServiceEndpoints) {
  for (const bool window_test : {false, true}) {
    SCOPED_TRACE(window_test ? "with the window test's operations" : "ordinary run");
    const std::string script = bridge_fetch_script(window_test);
    const std::string token_script = bridge_script("t", window_test);
    EXPECT_NE(script.find("const endpoint = '/api/bridge/';"), std::string::npos);
    EXPECT_NE(script.find("await fetch(endpoint + method, {"), std::string::npos);
    EXPECT_EQ(script.find("messageHandlers"), std::string::npos);
    // Every method line is the native window's, character for character.
    const std::string methods_start = "const api = Object.freeze({";
    // Cuts off everything before the api object, where the two scripts rightly differ: one posts
    // to a handler with a token, the other fetches.
    const auto methods = [&methods_start](const std::string& text) {
      const size_t start = text.find(methods_start);
      return start == std::string::npos ? std::string() : text.substr(start);
    };
    // If the marker were missing from both scripts, both results would be empty and the comparison
    // below would pass without comparing anything.
    EXPECT_FALSE(methods(script).empty());
    EXPECT_EQ(methods(script), methods(token_script));
  }
}

// The page's calls and the table must name the same operations: a name only on one side is a
// button that fails or an operation nobody can reach.
TEST(BridgeOperations, TableMatchesTheOperationsThePageCalls) {
  std::set<std::string> ordinary, window_test;
  for (const BridgeOperation& operation : bridge_operations()) {
    (operation.window_test_only ? window_test : ordinary).emplace(operation.name);
  }
  // `bridge.js` must name exactly the ordinary operations, while `app.js` may use just some of
  // them and also the window test's, so its names are only looked up.
  EXPECT_EQ(names_called_in("bridge.js"), ordinary);
  for (const std::string& name : names_called_in("app.js")) {
    EXPECT_TRUE(ordinary.contains(name) || window_test.contains(name)) << name;
  }
}

TEST(BridgeOperations, DispatchRunsTheNamedOperationOrRefusesTheName) {
  struct Case {
    const char* method;
    bool window_test;
    const char* call;  // what the host was asked to do
    const char* outcome;
    // Zero for a refused call: the name is checked before an argument is read.
    unsigned arguments_read;
  };
  // Names match exactly, so a different letter case, a name JavaScript objects inherit and the
  // empty name are all refused. `report_rendered` appears twice because its result depends on
  // `window_test`.
  const Case cases[] = {
      {"choose_directory", false, "choose_directory ARG0", "true", 1},
      {"open_external_url", false, "open_external_url ARG0", "true", 1},
      {"open_download_page", false, "open_external_url ARG0 download_page", "true", 1},
      {"open_in_file_manager", false, "open_repo_folder ARG0", "true", 1},
      {"open_in_terminal", false, "open_repo_folder ARG0 terminal", "true", 1},
      {"open_repo_file", false, "open_repo_file ARG0 ARG1", "true", 2},
      {"report_rendered", true, "", "null", 1},
      {"report_rendered", false, "", "reject 未知的桌面功能：report_rendered", 0},
      {"open_in_Terminal", false, "", "reject 未知的桌面功能：open_in_Terminal", 0},
      {"toString", false, "", "reject 未知的桌面功能：toString", 0},
      {"", false, "", "reject 未知的桌面功能：", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // New for each case, so a call recorded by an earlier one can't pass for this one's.
    RecordingHost host;
    std::string outcome;
    unsigned arguments_read = 0;
    dispatch_bridge_call(
        host, c.method,
        [&arguments_read](unsigned index) {
          ++arguments_read;
          // The index in the text shows the order: `ARG0 ARG1` means repository first, then path.
          return "ARG" + std::to_string(index);
        },
        std::make_unique<RecordedReply>(outcome), c.window_test);
    EXPECT_EQ(host.call, c.call);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(arguments_read, c.arguments_read);
  }
}

}  // namespace
