/*
 * Checks the diff views and the ignore action against real Git repositories built in temporary
 * folders. A test that goes through the service first brings a repository below `dir/root` into
 * the wanted state, then starts an ApiServer on that root and compares the status and JSON of its
 * answers; two tests also call visible_diff directly with their own Git runner. The ignore tests
 * go on to compare .gitignore byte for byte or to ask Git itself whether a path is ignored. Where
 * an ignore request may change the repository, table rows get a fresh one, so that no row sees the
 * patterns of another.
 */
#include "repo/diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <functional>
#include <optional>

#include "app/api_test_support.h"
#include "base/process.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" directly below the scan root `dir/root`, with one committed file.
GitRepo make_repo(const TempDir& dir) {
  // The folder name is also the repository's name in the request URLs ("/api/repo/app/..."), so
  // the two have to change together.
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  // With "one" committed, a later write to a.txt is a modification with an old side to compare,
  // not a new file.
  repo.commit_file("a.txt", "one\n", "initial");
  return repo;
}

// Goes through the settings store of the server under test, so it needs a running ApiServer and
// has to come before the requests it should affect. The scan root is sent along unchanged, so that
// the repository stays below it.
void set_exclusion_patterns(ApiServer& api, const TempDir& dir, std::vector<std::string> patterns) {
  SettingsChange change;
  change.scan_root = (dir / "root").string();
  change.ignored_patterns = std::move(patterns);
  api.service().settings_store().save(change);
}

// `git check-ignore` on one path name: 0 ignored, 1 not ignored. This command refuses the
// literal pathspec magic that the service gives other commands, so the name goes in plain;
// --no-index keeps a tracked file that the name matches as a glob (a.txt for "[ab].txt") from
// answering for it.
int check_ignore(const GitRepo& repo, const std::string& path) {
  // getenv returns null when PATH is unset, and a string must not be built from null, hence the
  // fallback list.
  const char* search_path = std::getenv("PATH");
  const std::string git = process::find_on_path("git", search_path ? search_path : "/usr/bin:/bin");
  // The exit code is passed on as it is: when Git itself fails, with 128 for example, the result
  // is neither 0 nor 1 and fails both kinds of expectation. "--" keeps a name that starts with a
  // dash from being read as an option, and names are relative to the top folder, where the command
  // runs.
  return process::run(git, {"check-ignore", "-q", "--no-index", "--", path}, repo.path().string(),
                      std::chrono::seconds(30))
      .exit_code;
}

// Every byte that may not stand in a query as it is, percent-encoded.
std::string query_value(const std::string& value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values and `c >> 4`
  // has to stay within 0 to 15 as an index. Names in UTF-8 are encoded byte by byte: "中" is E4 B8
  // AD and becomes "%E4%B8%AD".
  for (const unsigned char c : value) {
    if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: "#" is 0x23 and becomes "%23". Left plain, it would end the
      // query and begin the fragment.
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// An empty `stage` drops the parameter, which is a different request from "&stage=": the first is
// answered with a default side, the second with a 400. `stage` goes in unencoded, so it may hold
// only characters that can stand in a query.
std::string file_diff_path(const std::string& path, const std::string& stage) {
  std::string url = "/api/repo/app/diff-file?path=" + query_value(path);
  if (!stage.empty()) url += "&stage=" + stage;
  return url;
}

}  // namespace

// Gives a.txt three different texts: "one" in the commit, "two" in the index and "three" in the
// working tree. Each diff can then be told by both of its sides: staged is one to two, unstaged is
// two to three.
TEST(DiffView, FileBothStagedAndModifiedIsInBothDiffsAndEitherSingleView) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "two\n");
  // Has to stand between the two writes: it fixes "two" in the index, and the write after it
  // changes the working tree alone.
  repo.add({"a.txt"});
  repo.write("a.txt", "three\n");
  repo.write("new.txt", "fresh\n");
  ApiServer api(dir / "root", dir / "data");

  const auto response = api.get("/api/repo/app/diff");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json body = response.json();
  const std::string staged = body["staged_diff"], unstaged = body["unstaged_diff"];
  // The removed and the added line are searched as one piece, which proves the base as well as the
  // result. A comparison of the working tree with the commit would give "-one\n+three" and match
  // neither search.
  EXPECT_NE(staged.find("-one\n+two"), std::string::npos) << staged;
  EXPECT_NE(unstaged.find("-two\n+three"), std::string::npos) << unstaged;
  // An untracked file is reported in the lists below and adds nothing to either diff text.
  EXPECT_EQ(staged.find("new.txt"), std::string::npos);
  EXPECT_EQ(unstaged.find("new.txt"), std::string::npos);
  EXPECT_EQ(body["untracked"], Json::parse(R"(["new.txt"])"));
  EXPECT_EQ(body["changed_files"], Json::parse(R"([
      {"path": "a.txt", "status": "M", "staged": true, "unstaged": true, "untracked": false,
       "conflicted": false},
      {"path": "new.txt", "status": "?", "staged": false, "unstaged": false, "untracked": true,
       "conflicted": false}])"));

  struct Case {
    std::string stage;  // "" leaves the parameter out
    std::string shown, not_shown;
  };
  // The last row expects the same as "unstaged", which makes that the side shown when the
  // parameter is missing. "-one" would appear there only if the old side were the commit instead
  // of the index.
  const Case cases[] = {{"staged", "+two", "+three"}, {"unstaged", "+three", "-one"}, {"", "+three", "-one"}};
  for (const Case& c : cases) {
    const auto single = api.get(file_diff_path("a.txt", c.stage));
    ASSERT_EQ(single.status, 200) << c.stage << single.body;
    const Json view = single.json();
    const std::string content = view["content"];
    EXPECT_NE(content.find(c.shown), std::string::npos) << c.stage << content;
    EXPECT_EQ(content.find(c.not_shown), std::string::npos) << c.stage << content;
    EXPECT_EQ(view["is_new"], false);
    // The key is left out for text, not sent as false.
    EXPECT_FALSE(view.contains("binary"));
  }
}

// An empty diff alone would not show whether Git ran, so the calls are recorded and have to stay
// at zero.
TEST(DiffView, UntrackedOnlyRepositoryHasEmptyDiffsWithoutRunningGitDiff) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("notes/new.txt", "fresh\n");
  const std::string path = repo.path().string();

  std::vector<std::vector<std::string>> calls;
  const RunGit real = real_run_git();
  // Passes each call on to the real Git after noting it, so an unwanted `git diff` shows up in the
  // count and not as some other failure.
  const RunGit recording = [&](const std::string& folder, const std::vector<std::string>& args) {
    calls.push_back(args);
    return real(folder, args);
  };
  // The status is read with the plain runner. With `recording` here, its own Git calls would land
  // in `calls` and spoil the count.
  const std::vector<ChangeEntry> entries = parse_status(path, Workspace{dir.path().string(), {}, real, ""});
  EXPECT_EQ(visible_diff(path, entries, DiffSide::staged, recording).text, "");
  EXPECT_EQ(visible_diff(path, entries, DiffSide::unstaged, recording).text, "");
  EXPECT_TRUE(calls.empty());

  ApiServer api(dir / "root", dir / "data");
  const Json body = api.get("/api/repo/app/diff").json();
  EXPECT_EQ(body["staged_diff"], "");
  EXPECT_EQ(body["unstaged_diff"], "");
  // The file is listed by its full path, not as the folder "notes/" that `git status` shortens a
  // wholly untracked folder to by default.
  EXPECT_EQ(body["untracked"], Json::parse(R"(["notes/new.txt"])"));
  EXPECT_FALSE(body.contains("note"));
}

// The runner returns text together with exit code 128, so the test fails if output from a failed
// command is shown. It touches no files, which is why the repository path need not exist.
TEST(DiffView, FailingGitDiffGivesEmptyText) {
  const RunGit failing = [](const std::string&, const std::vector<std::string>&) {
    return GitResult{"partial output", "fatal: bad revision", 128};
  };
  ChangeEntry modified;
  modified.path = "a.txt";
  modified.status = "M";
  // Both flags are needed: without a change on the requested side the result would be empty before
  // the runner was asked, and the failure would go untested.
  modified.staged = true;
  modified.unstaged = true;
  const std::vector<ChangeEntry> entries = {modified};
  EXPECT_EQ(visible_diff("/nowhere", entries, DiffSide::staged, failing).text, "");
  EXPECT_EQ(visible_diff("/nowhere", entries, DiffSide::unstaged, failing).text, "");
}

TEST(DiffFile, UntrackedFileContentAndPlaceholders) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  // Exactly MAX_PREVIEW_BYTES (262144) bytes still count as small enough; "over.txt" below has one
  // more and gets the placeholder.
  const std::string at_limit(MAX_PREVIEW_BYTES, 'a');
  struct Case {
    std::string name, bytes;
    std::string content;
    bool binary;
  };
  // The length 9 is given for "text\0more" because a plain C string would end at the zero byte,
  // after 4 characters. "zero-at-end.txt" is 262143 letters and one zero byte, exactly at the
  // limit, so the search has to reach the last byte allowed. In "latin1.txt" the lone byte E9 is
  // not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"limit.txt", at_limit, at_limit, false},
      {"over.txt", at_limit + "a", PREVIEW_TOO_LARGE, false},
      {"zero.txt", std::string("text\0more", 9), PREVIEW_BINARY, true},
      {"zero-at-end.txt", at_limit.substr(1) + std::string(1, '\0'), PREVIEW_BINARY, true},
      {"latin1.txt", "caf\xe9 ok", "caf\xef\xbf\xbd ok", false},
      {"utf8.txt", "中文\n", "中文\n", false},
      {"empty.txt", "", "", false},
  };
  for (const Case& c : cases) repo.write(c.name, c.bytes);
  ApiServer api(dir / "root", dir / "data");
  for (const Case& c : cases) {
    const auto response = api.get(file_diff_path(c.name, "untracked"));
    ASSERT_EQ(response.status, 200) << c.name << response.body;
    const Json view = response.json();
    EXPECT_EQ(view["content"], c.content) << c.name;
    EXPECT_EQ(view["is_new"], true) << c.name;
    // Also checks that the key is absent for text files, the empty one included.
    EXPECT_EQ(view.contains("binary"), c.binary) << c.name;
    if (c.binary) {
      EXPECT_EQ(view["binary"], true);
    }
  }
}

// Separates three outcomes: a malformed request (400), a well-formed request for a file that is
// not listed as changed or not untracked (400 with its own text), and a changed file with nothing
// on the requested side (200 with a placeholder).
TEST(DiffFile, RefusalsAndEmptyDiffPlaceholder) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.commit_file("clean.txt", "c\n", "clean");
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "fresh\n");
  repo.write("debug.log", "hidden by the exclusion patterns\n");
  ApiServer api(dir / "root", dir / "data");
  // debug.log is untracked on disk, but with this pattern stored it is answered like a file
  // without changes.
  set_exclusion_patterns(api, dir, {"*.log"});

  struct Case {
    std::string url;
    int status;
    std::string text;  // `error`, or `content` for a 200
  };
  // "STAGED" shows that the side is matched with its case. "../app/a.txt" leads back to a file
  // that exists and has changed, and is refused all the same for the form of its path. a.txt is
  // changed only in the working tree, so its staged side is the empty one.
  const Case cases[] = {
      {file_diff_path("new.txt", "bogus"), 400, "文件路径或差异类型无效"},
      {file_diff_path("a.txt", "STAGED"), 400, "文件路径或差异类型无效"},
      {"/api/repo/app/diff-file?path=a.txt&stage=", 400, "文件路径或差异类型无效"},
      {"/api/repo/app/diff-file?stage=unstaged", 400, "文件路径或差异类型无效"},
      {file_diff_path("../app/a.txt", "unstaged"), 400, "文件路径或差异类型无效"},
      {file_diff_path("clean.txt", "unstaged"), 400, "该文件当前没有改动"},
      {file_diff_path("missing.txt", "untracked"), 400, "该文件当前没有改动"},
      {file_diff_path("debug.log", "untracked"), 400, "该文件当前没有改动"},
      {file_diff_path("a.txt", "untracked"), 400, "不是未跟踪文件"},
      {file_diff_path("a.txt", "staged"), 200, PREVIEW_NO_DIFF},
      {file_diff_path("new.txt", "unstaged"), 200, PREVIEW_NO_DIFF},
  };
  for (const Case& c : cases) {
    const auto response = api.get(c.url);
    ASSERT_EQ(response.status, c.status) << c.url << response.body;
    const Json body = response.json();
    if (c.status == 200) {
      // The whole object is compared, so an extra key such as "binary" would fail too.
      EXPECT_EQ(body, Json({{"content", c.text}, {"is_new", false}})) << c.url;
    } else {
      EXPECT_EQ(body, Json({{"error", c.text}})) << c.url;
    }
  }
}

TEST(IgnoreRoute, AddsPatternsToTheTopLevelGitignore) {
  struct Case {
    std::string label;
    std::function<void(const GitRepo&)> prepare;
    Json path;
    // nullopt and "" are different starting points: no file at all, or an empty one that is
    // already there.
    std::optional<std::string> existing;  // .gitignore before; nullopt: none
    std::string pattern;
    std::string after;  // .gitignore afterwards, byte for byte
  };
  // Rows whose pattern is already there expect the file back unchanged, stray blanks included. In
  // the others the pattern and an LF are appended, with an LF in front if the last line is open:
  // "*.o" becomes "*.o\ndocs/a.txt\n", where plain appending would give the single pattern
  // "*.odocs/a.txt". U+2028 separates lines when looking for the pattern, yet at the end of the
  // text it does not replace that LF. "./docs//a.txt" shows that the path is normalised before it
  // is written.
  const Case cases[] = {
      {"folder", [](const GitRepo& r) { r.write("build/out.o", "o"); }, "build", std::nullopt, "build/", "build/\n"},
      {"nested file", [](const GitRepo& r) { r.write("docs/a.txt", "a"); }, "docs/a.txt", std::nullopt, "docs/a.txt",
       "docs/a.txt\n"},
      {"pattern already there with blanks", [](const GitRepo& r) { r.write("build/out.o", "o"); }, "build/",
       "*.o\n  build/ \t\n", "build/", "*.o\n  build/ \t\n"},
      {"already there after a Unicode line separator", [](const GitRepo& r) { r.write("build/out.o", "o"); },
       "build", "*.o\u2028build/", "build/", "*.o\u2028build/"},
      {"no final line break", [](const GitRepo& r) { r.write("docs/a.txt", "a"); }, "docs/a.txt", "*.o",
       "docs/a.txt", "*.o\ndocs/a.txt\n"},
      {"final CR counts as a line break", [](const GitRepo& r) { r.write("docs/a.txt", "a"); }, "docs/a.txt",
       "*.o\r", "docs/a.txt", "*.o\rdocs/a.txt\n"},
      {"final line separator is not LF", [](const GitRepo& r) { r.write("docs/a.txt", "a"); }, "docs/a.txt",
       "*.o\u2028", "docs/a.txt", "*.o\u2028\ndocs/a.txt\n"},
      {"invalid UTF-8 kept", [](const GitRepo& r) { r.write("docs/a.txt", "a"); }, "./docs//a.txt",
       "caf\xe9\r\n", "docs/a.txt", "caf\xe9\r\ndocs/a.txt\n"},
      {"written escaped", [](const GitRepo& r) { r.write("#notes*.txt", "n"); }, "#notes*.txt", "",
       "\\#notes\\*.txt", "\\#notes\\*.txt\n"},
      {"escaped pattern already there", [](const GitRepo& r) { r.write("trail ", "n"); }, "trail ", "trail\\ \n",
       "trail\\ ", "trail\\ \n"},
      {"deleted tracked file", [](const GitRepo& r) { r.remove("a.txt"); }, "a.txt", std::nullopt, "a.txt",
       "a.txt\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    GitRepo repo = make_repo(dir);
    c.prepare(repo);
    // Tests whether a value is present, not whether it is empty, so "" does create an empty file.
    if (c.existing) repo.write(".gitignore", *c.existing);
    ApiServer api(dir / "root", dir / "data");
    const auto response = api.post("/api/repo/app/ignore", Json({{"path", c.path}}).dump());
    ASSERT_EQ(response.status, 200) << c.label << response.body;
    // The answer is the same whether the line was added or already there; only the file comparison
    // below tells the two apart.
    EXPECT_EQ(response.json(), Json({{"success", true}, {"pattern", c.pattern}})) << c.label;
    EXPECT_EQ(testing_support::read_file(repo.path() / ".gitignore"), c.after) << c.label;
    // A path in a subfolder still goes into the top-level file and must not create one beside
    // itself.
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "docs" / ".gitignore")) << c.label;
  }
}

TEST(IgnoreRoute, Refusals) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("new.txt", "n");
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string body;
    std::string error;
  };
  // A missing key, a wrong JSON type and a path outside the repository share one error; a valid
  // path that does not exist gets another.
  const Case cases[] = {
      {"{}", "文件路径无效"},
      {R"({"path": "../outside.txt"})", "文件路径无效"},
      {R"({"path": "/etc/passwd"})", "文件路径无效"},
      {R"({"path": 7})", "文件路径无效"},
      {R"({"path": null})", "文件路径无效"},
      {R"({"path": "never-there.txt"})", "找不到要忽略的文件或文件夹"},
  };
  for (const Case& c : cases) {
    const auto response = api.post("/api/repo/app/ignore", c.body);
    EXPECT_EQ(response.status, 400) << c.body;
    EXPECT_EQ(response.json(), Json({{"error", c.error}})) << c.body;
  }
  // The rows share one repository, so this single check at the end covers them all: none of the
  // refused requests may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".gitignore"));
}

TEST(IgnoreRoute, GitignoreOutsideTheRepositoryOrUnwritable) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("new.txt", "n");
  testing_support::write_file(dir / "outside" / "ignore", "keep\n");
  std::filesystem::create_symlink(dir / "outside" / "ignore", repo.path() / ".gitignore");
  ApiServer api(dir / "root", dir / "data");

  // The link leads to a file that exists and could be written, so the unchanged "keep\n" below is
  // what shows that nothing went through it.
  auto response = api.post("/api/repo/app/ignore", R"({"path": "new.txt"})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json(), Json({{"error", ".gitignore 路径无效"}}));
  EXPECT_EQ(testing_support::read_file(dir / "outside" / "ignore"), "keep\n");

  // A folder in its place is a file-system failure, answered with the system's message.
  std::filesystem::remove(repo.path() / ".gitignore");
  // std::filesystem::remove deletes a link itself and not its target, so the name is free for a
  // folder now.
  std::filesystem::create_directory(repo.path() / ".gitignore");
  response = api.post("/api/repo/app/ignore", R"({"path": "new.txt"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json(), Json({{"error", "Is a directory: " + (repo.path() / ".gitignore").string()}}));
}

// Git stores a link as its target text, so a clone recreates whatever link the origin committed.
// The link sits in the right place, but a write through it would land wherever that text leads
// from the clone.
TEST(IgnoreRoute, ClonedLinksCannotPlantFilesOutsideOrInGitsOwnFolder) {
  struct Case {
    std::string link_target;  // what the origin commits as .gitignore
    std::string planted;      // where a write through it would land, relative to dir
  };
  // The clone sits at dir/root/app, so "../../planted" is dir/planted.
  const Case cases[] = {
      {"../../planted/planted.txt", "planted/planted.txt"},
      {"docs/../../../planted/planted.txt", "planted/planted.txt"},
      {".git/info/planted", "root/app/.git/info/planted"},
  };
  // The last target stays inside the repository folder, so a check for leaving the repository
  // would not be enough to refuse it.
  for (const Case& c : cases) {
    TempDir dir;
    // The folder has to exist: otherwise a write through the link would fail for want of a parent,
    // and the test would pass without any refusal.
    std::filesystem::create_directories(dir / "planted");
    GitRepo origin = GitRepo::init(dir / "origin");
    // Git does not track empty folders. This file brings "docs" into the clone, and the second
    // target has to pass through that folder to resolve.
    origin.write("docs/readme.txt", "r\n");
    std::filesystem::create_symlink(c.link_target, origin.path() / ".gitignore");
    origin.commit_all("crafted");
    GitRepo clone = GitRepo::clone(origin.path(), dir / "root" / "app");
    // Where Git is set up without link support it checks out a plain file holding the target text,
    // and the rest would then test nothing.
    ASSERT_TRUE(std::filesystem::is_symlink(clone.path() / ".gitignore")) << c.link_target;
    clone.write("new.txt", "n\n");
    ApiServer api(dir / "root", dir / "data");

    const auto response = api.post("/api/repo/app/ignore", R"({"path": "new.txt"})");
    EXPECT_EQ(response.status, 400) << c.link_target;
    EXPECT_EQ(response.json(), Json({{"error", ".gitignore 路径无效"}})) << c.link_target;
    EXPECT_FALSE(std::filesystem::exists(dir / c.planted)) << c.link_target;
  }
}

TEST(IgnoreRoute, FifoInPlaceOfGitignoreIsRefusedWithoutWaiting) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("new.txt", "n");
  // If the FIFO could not be made, the request would meet a missing .gitignore, which is the case
  // that succeeds, so the test stops here.
  ASSERT_EQ(::mkfifo((repo.path() / ".gitignore").c_str(), 0600), 0);
  ApiServer api(dir / "root", dir / "data");
  // No process ever opens the other end: a request that opened it blocking would never answer.
  const auto response = api.post("/api/repo/app/ignore", R"({"path": "new.txt"})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json(), Json({{"error", ".gitignore 路径无效"}}));
}

// The configured program leaves a marker file when it runs, so its absence after the requests
// shows that neither key was followed. The diff texts are checked too, because an empty diff would
// also leave no marker.
TEST(DiffView, ProgramsNamedByTheRepositoryNeverRun) {
  // The repository's configuration names a program under each of these keys; a textconv filter
  // applies through the attribute "diff=conv" below.
  for (const std::string key : {"diff.external", "diff.conv.textconv"}) {
    TempDir dir;
    GitRepo repo = make_repo(dir);
    const std::filesystem::path marker = dir / "marker";
    const std::filesystem::path script = dir / "tool.sh";
    testing_support::write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // The script needs its execute bit; without it Git could not start it, and the marker would be
    // missing for the wrong reason.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    repo.run({"config", key, script.string()});
    // The attribute is set inside .git, so the working tree gains no extra untracked file.
    repo.write(".git/info/attributes", "*.txt diff=conv\n");
    repo.write("a.txt", "two\n");
    repo.add({"a.txt"});
    // Leaves a staged and an unstaged change, so that both forms of the diff have something to
    // show and could start the program.
    repo.write("a.txt", "three\n");
    ApiServer api(dir / "root", dir / "data");

    const Json combined = api.get("/api/repo/app/diff").json();
    EXPECT_NE(combined["staged_diff"].get<std::string>().find("+two"), std::string::npos) << key;
    EXPECT_NE(combined["unstaged_diff"].get<std::string>().find("+three"), std::string::npos) << key;
    for (const char* stage : {"staged", "unstaged"}) {
      const auto single = api.get(file_diff_path("a.txt", stage));
      EXPECT_EQ(single.status, 200) << key << " " << stage;
      // "@@" opens a hunk in Git's own diff format, so this is real diff text and not the
      // placeholder for an empty one.
      EXPECT_NE(single.json()["content"].get<std::string>().find("@@"), std::string::npos) << key << " " << stage;
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << key;
  }
}

// Checks each escaped pattern twice: against the expected text, and by asking Git about the chosen
// path and its neighbours. The neighbours are names that an unescaped or trimmed pattern could
// catch.
TEST(IgnoreRoute, PatternIgnoresExactlyTheChosenPathAndNotItsNeighbours) {
  struct Case {
    std::string name;
    bool folder;
    std::string pattern;
    std::vector<std::string> neighbours;  // files that must stay visible
  };
  // Unescaped, "a*.txt" would also ignore "ab.txt" and "a.txt". The name "two  " ends in two
  // blanks and both are escaped, since Git drops plain trailing blanks and the pattern would
  // shrink to "two". Only the opening bracket is escaped, because "]" has no meaning without it.
  const Case cases[] = {
      {"#notes.txt", false, "\\#notes.txt", {"notes.txt"}},
      {"!keep.txt", false, "\\!keep.txt", {"keep.txt"}},
      {"a*.txt", false, "a\\*.txt", {"ab.txt", "a.txt"}},
      {"b?.txt", false, "b\\?.txt", {"bx.txt"}},
      {"[ab].txt", false, "\\[ab].txt", {"a.txt", "b.txt"}},
      {"trail ", false, "trail\\ ", {"trail"}},
      {"two  ", false, "two\\ \\ ", {"two", "two "}},
      {" lead", false, "\\ lead", {"lead"}},
      {"c#!.txt", false, "c#!.txt", {"c.txt"}},  // "#" and "!" mean something only in front
      {"docs/*", true, "docs/\\*/", {"docs/x/f", "docs/y"}},
      {"docs/[x]", true, "docs/\\[x]/", {"docs/x/f"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    GitRepo repo = make_repo(dir);
    // Git knows files, not empty folders, so a folder case puts a file "f" inside and asks about
    // that one below.
    repo.write(c.folder ? c.name + "/f" : c.name, "chosen");
    for (const std::string& neighbour : c.neighbours) repo.write(neighbour, "neighbour");
    ApiServer api(dir / "root", dir / "data");

    const auto response = api.post("/api/repo/app/ignore", Json({{"path", c.name}}).dump());
    ASSERT_EQ(response.status, 200) << c.name << response.body;
    EXPECT_EQ(response.json()["pattern"], c.pattern) << c.name;
    const std::string checked = c.folder ? c.name + "/f" : c.name;
    EXPECT_EQ(check_ignore(repo, checked), 0) << c.name;
    for (const std::string& neighbour : c.neighbours) EXPECT_EQ(check_ignore(repo, neighbour), 1) << c.name << " / " << neighbour;
  }
}

TEST(IgnoreRoute, LinkIsIgnoredAsItselfAndLineBreaksAreRefused) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("real/f", "f");
  // The target is relative and is resolved from the link's own folder, so it leads to "real" in
  // the same repository.
  std::filesystem::create_directory_symlink("real", repo.path() / "link");
  repo.write("line\nbreak", "n");
  repo.write("carriage\rreturn", "n");
  ApiServer api(dir / "root", dir / "data");

  // Git never treats a link as a folder: "link/" would not ignore it.
  const auto response = api.post("/api/repo/app/ignore", R"({"path": "link"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["pattern"], "link");
  EXPECT_EQ(check_ignore(repo, "link"), 0);
  EXPECT_EQ(check_ignore(repo, "real/f"), 1);

  // A backslash can't carry a line break into a .gitignore line, so such names are refused instead
  // of escaped.
  for (const char* name : {"line\nbreak", "carriage\rreturn"}) {
    const auto refused = api.post("/api/repo/app/ignore", Json({{"path", name}}).dump());
    EXPECT_EQ(refused.status, 400) << name;
    EXPECT_EQ(refused.json(), Json({{"error", "文件名包含换行符，无法写入 .gitignore"}})) << name;
  }
  // Runs after the refusals on purpose: the file holds only the line from the first request, so
  // the refused names left nothing in it.
  EXPECT_EQ(testing_support::read_file(repo.path() / ".gitignore"), "link\n");
}

// The texts differ in one line out of eight, which keeps them well above the 50% similarity at
// which Git by default takes a deletion and an addition for a rename.
TEST(DiffFile, RenameNamesTheFormerFileAndComparesWithItsContent) {
  const std::string before = "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n";
  const std::string after = "line 1\nline 2\nline 3\nline 4\nline five\nline 6\nline 7\nline 8\n";
  struct Case {
    std::string label;
    std::string old_name, new_name;
    std::function<void(const GitRepo&, const std::string&, const std::string&)> rename;
  };
  const Case cases[] = {
      {"git mv, then edited", "old.txt", "docs/new.txt",
       [&](const GitRepo& r, const std::string& from, const std::string& to) {
         // `git mv` does not create the destination folder.
         std::filesystem::create_directories(r.path() / "docs");
         r.run({"mv", from, to});
         r.write(to, after);
         // Stages the edit as well; otherwise the entry would also be unstaged, and the staged
         // diff would lack the changed line.
         r.add({to});
       }},
      {"deleted and added, found by Git", "报告.txt", "笔记.txt",
       [&](const GitRepo& r, const std::string& from, const std::string& to) {
         r.remove(from);
         r.write(to, after);
         // "-A" records the deletion together with the new file. Git stores no renames, so this
         // one is found only by comparing contents.
         r.run({"add", "-A"});
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    GitRepo repo = make_repo(dir);
    repo.commit_file(c.old_name, before, "before");
    c.rename(repo, c.old_name, c.new_name);
    ApiServer api(dir / "root", dir / "data");

    const Json entry = {{"path", c.new_name}, {"status", "R"},        {"staged", true},
                        {"unstaged", false},  {"untracked", false},   {"conflicted", false},
                        {"old_path", c.old_name}};
    const auto list = api.get("/api/repo/app/changes");
    ASSERT_EQ(list.status, 200) << c.label << list.body;
    EXPECT_EQ(list.json(), Json({{"changed_files", Json::array({entry})}})) << c.label;

    // Only the new name is requested. A `git diff` limited to that one path would not see the old
    // file and would show the whole text as new, which the checks for "rename from" and "new file
    // mode" rule out.
    const auto single = api.get(file_diff_path(c.new_name, "staged"));
    ASSERT_EQ(single.status, 200) << c.label << single.body;
    const std::string content = single.json()["content"];
    const std::string heading = "diff --git a/" + c.old_name + " b/" + c.new_name + "\n";
    EXPECT_EQ(content.substr(0, heading.size()), heading) << c.label << content;
    EXPECT_NE(content.find("rename from " + c.old_name + "\nrename to " + c.new_name + "\n"), std::string::npos)
        << c.label << content;
    EXPECT_NE(content.find("-line 5\n+line five\n"), std::string::npos) << c.label << content;
    EXPECT_EQ(content.find("new file mode"), std::string::npos) << c.label << content;

    const std::string staged = api.get("/api/repo/app/diff").json()["staged_diff"];
    EXPECT_EQ(staged.substr(0, heading.size()), heading) << c.label << staged;
    // The combined view must not list the old name as a separate deletion beside the rename.
    EXPECT_EQ(staged.find("deleted file mode"), std::string::npos) << c.label << staged;
  }
}

// By default Git puts names with bytes above 0x7F in quotes and writes those bytes as octal
// escapes, so "中" would read "\344\270\255". One file is changed in the working tree and another
// in the index, so that both diffs have such a heading.
TEST(DiffView, NamesOutsideAsciiReadAsTheyAreInEveryHeading) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.commit_file("报告/季度 总结.txt", "一\n", "report");
  repo.write("报告/季度 总结.txt", "二\n");
  repo.commit_file("staged-中.txt", "a\n", "staged");
  repo.write("staged-中.txt", "b\n");
  repo.add({"staged-中.txt"});
  ApiServer api(dir / "root", dir / "data");

  const std::string unstaged_heading =
      "diff --git a/报告/季度 总结.txt b/报告/季度 总结.txt\n";
  const std::string staged_heading = "diff --git a/staged-中.txt b/staged-中.txt\n";
  const Json combined = api.get("/api/repo/app/diff").json();
  const std::string staged = combined["staged_diff"], unstaged = combined["unstaged_diff"];
  EXPECT_EQ(unstaged.substr(0, unstaged_heading.size()), unstaged_heading) << unstaged;
  // Git ends a name holding a blank with a tab on these lines, so that where it ends is plain.
  EXPECT_NE(unstaged.find("--- a/报告/季度 总结.txt\t\n+++ b/报告/季度 总结.txt\t\n"), std::string::npos) << unstaged;
  EXPECT_EQ(staged.substr(0, staged_heading.size()), staged_heading) << staged;

  const std::string single = api.get(file_diff_path("报告/季度 总结.txt", "unstaged")).json()["content"];
  EXPECT_EQ(single.substr(0, unstaged_heading.size()), unstaged_heading) << single;
  // No text in this file holds a backslash, so one found here could only come from an escaped
  // name.
  EXPECT_EQ(single.find('\\'), std::string::npos) << single;
}
