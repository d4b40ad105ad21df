// Staging and committing where POSIX systems differ from Windows: a shell hook Git runs, and file
// names whose bytes are not UTF-8, which only such file systems can hold.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "app/api_test_support.h"
#include "base/text.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" directly below the scan root `dir/root`, with a.txt, b.txt and c.txt.
GitRepo make_repo(const TempDir& dir) {
  // The folder name "app" is the repository id used in the request paths below.
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.write(name, std::string(name) + "\n");
  repo.commit_all("initial");
  return repo;
}

// Lists what the index holds beyond HEAD, one name per line. A single staged file therefore
// compares equal to its bare name, and an empty string means nothing is staged.
std::string staged_names(const GitRepo& repo) { return repo.run({"diff", "--cached", "--name-only"}); }

}  // namespace

// Each name means something else to Git when taken as a pattern: "*.txt" would match every text
// file here, "[ab].txt" a.txt and b.txt, ":c.txt" the file c.txt, ":!a.txt" everything but a.txt,
// and "-n.txt" could pass for an option. Diff, stage and commit must each touch only the file of
// that exact name.
TEST(ChangeRoutes, HooksKeepTheirPatternsWhileSelectedNamesStayLiteral) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  const std::vector<std::string> names = {"*.txt", "?.txt", "[ab].txt", ":c.txt", ":!a.txt", "-n.txt"};
  for (const std::string& name : names) repo.write(name, "one\n");
  repo.commit_all("patterns");
  const std::filesystem::path seen = dir / "hook-saw.txt";
  // The hook passes Git a real pattern. If the service made paths literal through an environment
  // variable such as GIT_LITERAL_PATHSPECS, the hook would inherit it, and '*.txt' would match
  // only a file of exactly that name.
  testing_support::write_file(repo.path() / ".git/hooks/pre-commit",
                              "#!/bin/sh\ngit diff --cached --name-only -- '*.txt' > '" + seen.string() + "'\n");
  // Git skips a hook that is not executable, and the file with its output would then never be
  // written.
  std::filesystem::permissions(repo.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
  ApiServer api(dir / "root", dir / "data");
  // Encodes everything but letters, digits and dots, so "?.txt" becomes "%3F.txt". The test client
  // leaves characters such as "?" and "*" as they are, and it does not escape the percent signs
  // written here a second time.
  const auto query_value = [](const std::string& name) {
    std::string encoded;
    for (const char c : name) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      encoded += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? std::string(1, c) : std::string(escaped);
    }
    return encoded;
  };

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // All files change in every round, so a name wrongly expanded as a pattern would pick up
    // others as well. The text contains the current name, which makes it differ from what earlier
    // rounds committed.
    for (const char* other : {"a.txt", "b.txt", "c.txt"}) repo.write(other, "changed with " + name + "\n");
    for (const std::string& other : names) repo.write(other, "changed with " + name + "\n");
    // The same body serves both requests; staging reads only the files and ignores the message.
    const Json selection = {{"message", "only " + name}, {"files", {name}}};

    const auto diff = api.get("/api/repo/app/diff-file?path=" + query_value(name));
    ASSERT_EQ(diff.status, 200) << diff.body;
    const std::string content = diff.json()["content"];
    EXPECT_NE(content.find("+++ b/" + name + "\n"), std::string::npos) << content;
    // Splitting gives the text before the first marker plus one part per file, so 2 means one
    // file; a second one would make it 3.
    EXPECT_EQ(text::split(content, "diff --git ").size(), 2u) << content;  // that file alone

    auto response = api.post("/api/repo/app/stage", selection.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(staged_names(repo), name);

    response = api.post("/api/repo/app/commit", selection.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(repo.run({"show", "--name-only", "--format=", "HEAD"}), name);
    // The redirection empties the file at each commit, so it holds this round's names only. The
    // selected name ends in .txt and must be there, which shows that the hook's pattern still
    // worked.
    EXPECT_EQ(testing_support::read_file(seen), name + "\n");
    // Puts the files that were not selected back to their committed text, so that the next round
    // starts from a clean working tree.
    repo.run({"checkout", "--", "."});
  }
}

TEST(ChangeRoutes, FileNamesThatAreNotUtf8AreRefusedWithTheReason) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("bad\xff name.txt", "x\n");
  // These bytes are the valid UTF-8 encoding of U+FFFD, the replacement character. The name is
  // legitimate but looks like one in which a bad byte was replaced.
  repo.write("\xef\xbf\xbdreal.txt", "y\n");
  repo.write("a.txt", "changed\n");
  ApiServer api(dir / "root", dir / "data");

  std::vector<std::string> listed;
  const auto diff = api.get("/api/repo/app/diff");
  ASSERT_EQ(diff.status, 200) << diff.body;
  const Json changed = diff.json()["changed_files"];
  for (const Json& entry : changed) listed.push_back(entry["path"]);
  // The byte 0xff is listed as U+FFFD, so this text is not the name on disk and can't be used to
  // find the file.
  const std::string shown = "bad\xef\xbf\xbd name.txt";
  ASSERT_EQ(listed, (std::vector<std::string>{"a.txt", shown, "\xef\xbf\xbdreal.txt"}));

  // The selection also contains a.txt, which could be staged by itself. The request is refused as
  // a whole, and the check after the loop finds the index still empty.
  for (const std::string endpoint : {"stage", "commit"}) {
    const Json body = {{"message", "m"}, {"files", {"a.txt", shown}}};
    const auto response = api.post("/api/repo/app/" + endpoint, body.dump());
    EXPECT_EQ(response.status, 400) << endpoint;
    EXPECT_EQ(response.json(), Json({{"error", "文件名不是有效的 UTF-8 编码，无法通过本程序暂存或提交：" + shown},
                                     {"code", nullptr}}))
        << endpoint;
  }
  EXPECT_EQ(staged_names(repo), "");

  // Containing U+FFFD is no reason to refuse: this file really has that name, so it can be
  // committed while the other one can't.
  const Json body = {{"message", "real name"}, {"files", {"\xef\xbf\xbdreal.txt"}}};
  const auto response = api.post("/api/repo/app/commit", body.dump());
  ASSERT_EQ(response.status, 200) << response.body;
  // By default Git prints bytes beyond ASCII as quoted octal escapes; turning core.quotepath off
  // gives the raw name to compare with.
  EXPECT_EQ(repo.run({"-c", "core.quotepath=off", "show", "--name-only", "--format=", "HEAD"}),
            "\xef\xbf\xbdreal.txt");
}
