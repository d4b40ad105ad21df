/*
 * Runs prepare_ai_diff against real git repositories in temporary folders and checks the change
 * text, file list, byte counts, fingerprint and refusals it gives. A test first puts the
 * repository into some state, then calls prepare, which reads git's status afresh on that call and
 * passes it on together with the selection. error_of wraps prepare for the cases that must be
 * refused and hands back the message to compare. Two tests pass their own RunGit, one to fake git
 * failures and one to cap git's output. The binary check is also tested directly, without a
 * repository.
 */
#include "ai/ai_diff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/repo_paths.h"
#include "base/text.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository's changes as the status list gives them (path and whether it is new).
std::vector<AiChangedFile> changes_of(const GitRepo& repo) {
  // --untracked-files=all names the files inside a new folder one by one instead of the folder
  // alone; -z separates records with NUL and leaves paths unquoted.
  const std::string out = repo.run({"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  std::vector<AiChangedFile> entries;
  for (const std::string& record : text::split(out, std::string_view("\0", 1))) {
    if (record.size() < 4) continue;  // the end
    entries.push_back(AiChangedFile{record.substr(3), record.starts_with("??")});
  }
  return entries;
}

// The status comes from repo.run, not from run_git, so a replaced runner affects just the commands
// that prepare_ai_diff issues itself.
AiDiff prepare(const GitRepo& repo, const std::vector<std::string>& files, const RunGit& run_git = real_run_git()) {
  std::vector<SelectionElement> selection;
  for (const std::string& file : files) selection.push_back(SelectionElement{file, true});
  return prepare_ai_diff(repo.path().string(), selection, changes_of(repo), run_git, resolve_repo_file);
}

// The error type is part of the check: a refusal of another type is not caught here and fails the
// test.
template <typename Error>
std::string error_of(const GitRepo& repo, const std::vector<std::string>& files,
                     const RunGit& run_git = real_run_git()) {
  try {
    prepare(repo, files, run_git);
  } catch (const Error& e) {
    return e.what();
  }
  // ADD_FAILURE records the failure without leaving the function, so a value must still be
  // returned; the empty one then fails the caller's comparison too.
  ADD_FAILURE() << "no refusal";
  return "";
}

GitRepo committed_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "one\ntwo\n", "initial");
  repo.commit_file("b.txt", "b\n", "second");
  return repo;
}

// These 60 bytes precede the content of a new n.txt and count towards the limit on the whole text,
// which the size tests rely on.
const std::string NEW_HEADER = "diff --git a/n.txt b/n.txt\nnew file mode 100644\n+++ b/n.txt\n";

TEST(AiDiff, SelectionIsCheckedAgainstTheCurrentChanges) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  repo.write("a.txt", "one\n");
  repo.write("new.txt", "new\n");
  struct Case {
    std::vector<std::string> files;
    std::string error;
  };
  // A "files" that is not a list, or an element that is not text, is read by the endpoint (its
  // tests have those).
  const Case cases[] = {
      {{}, "请选择要处理的文件"},
      {std::vector<std::string>(201, "a.txt"), "一次最多处理 200 个文件"},
      {{"A.txt"}, "文件不在当前改动中：A.txt"},
      {{"a.txt", "b.txt"}, "文件不在当前改动中：b.txt"},  // unchanged
      {{"./a.txt"}, "文件不在当前改动中：./a.txt"},
  };
  // Names must match a listed change exactly: neither letter case nor a leading "./" is evened
  // out. The 201 entries all name a file that did change, so it is their number alone that gets
  // them refused.
  for (const Case& c : cases) {
    // back() on an empty vector is undefined, and the first case selects nothing.
    SCOPED_TRACE(c.files.empty() ? "(none)" : c.files.back());
    EXPECT_EQ(error_of<AiDiffInputError>(repo, c.files), c.error);
  }
  // The limit counts entries before duplicates are dropped: 200 copies of one name are accepted
  // and come out as a single file.
  const AiDiff diff = prepare(repo, std::vector<std::string>(200, "new.txt"));
  EXPECT_EQ(diff.files, std::vector<std::string>{"new.txt"});
  EXPECT_EQ(diff.diff_text, "diff --git a/new.txt b/new.txt\nnew file mode 100644\n+++ b/new.txt\nnew");
}

TEST(AiDiff, TrackedDiffThenNewFilesInSelectionOrderWithSizeAndFingerprint) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  repo.write("a.txt", "one\nTWO\n");
  repo.write("n.txt", "hello\n");
  std::string png = "\x89PNG\r\n\x1a\n";
  // Grows the 8-byte signature to 3 * 1024 * 1024 = 3145728 bytes, far over the text limit, so the
  // test passes only if the content itself is left out of the text.
  png.resize(3 * 1024 * 1024, 'x');
  repo.write("pic.png", png);

  // n.txt appears twice and the tracked file comes last. The file list keeps the first place of
  // each name, while the text puts the tracked part in front.
  const AiDiff diff = prepare(repo, {"pic.png", "n.txt", "a.txt", "n.txt"});
  EXPECT_EQ(diff.files, (std::vector<std::string>{"pic.png", "n.txt", "a.txt"}));
  const std::string tracked = repo.run({"diff", "HEAD", "--", "a.txt"});
  // The type is the system's answer for the name (shared-mime-info's "image/png" on Linux; the
  // registry's on Windows, where wine's prefix knows none and says application/octet-stream).
  const std::string png_type = ai_mime_type("pic.png");
  const std::string description = "新增二进制或非文本文件：pic.png\n文件类型：" + png_type +
                                  "\n文件大小：3145728 字节\n仅提供文件信息，未发送文件内容。";
  // The sections are joined by one blank line, and the final newline of "hello\n" is trimmed.
  EXPECT_EQ(diff.diff_text, tracked + "\n\n" + description + "\n\n" + NEW_HEADER + "hello");
  EXPECT_EQ(diff.diff_bytes, diff.diff_text.size());
  ASSERT_EQ(diff.metadata_only_files.size(), 1u);
  EXPECT_EQ(diff.metadata_only_files[0].path, "pic.png");
  EXPECT_EQ(diff.metadata_only_files[0].size, 3145728u);
  EXPECT_EQ(diff.metadata_only_files[0].mime_type, png_type);

  // The fingerprint is SHA-256 of the text; the same files give the same one, one byte another.
  const AiDiff only_new = prepare(repo, {"n.txt"});
  // A literal digest notices a change in the layout of new files or in the hashing, which
  // comparing two calls with each other would miss.
  EXPECT_EQ(only_new.fingerprint, "8e2c34a1b6bbb9951e8f3b2dad46b973c3433432a42a64eae82686663a117c8d");
  // Dropping the repeated n.txt leaves the text the same, and so the fingerprint.
  EXPECT_EQ(prepare(repo, {"pic.png", "n.txt", "a.txt"}).fingerprint, diff.fingerprint);
  // Only the case of one letter changes, so the length of the text stays equal and the content
  // alone must make the difference.
  repo.write("a.txt", "one\nTWo\n");
  EXPECT_NE(prepare(repo, {"pic.png", "n.txt", "a.txt"}).fingerprint, diff.fingerprint);
}

TEST(AiDiff, OrderOfTrackedFilesIsGitsAndOfNewFilesTheSelections) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  repo.write("a.txt", "changed a\n");
  repo.write("b.txt", "changed b\n");
  repo.write("x.txt", "x\n");
  repo.write("y.txt", "y\n");
  // Tracked files come out of git's own diff, which orders them by path whatever order they are
  // asked for in.
  EXPECT_EQ(prepare(repo, {"a.txt", "b.txt"}).diff_text, prepare(repo, {"b.txt", "a.txt"}).diff_text);
  // New files are appended one after the other as selected, so swapping them changes the text and
  // with it the fingerprint.
  EXPECT_NE(prepare(repo, {"x.txt", "y.txt"}).fingerprint, prepare(repo, {"y.txt", "x.txt"}).fingerprint);
}

TEST(AiDiff, NewFilesAtTheSizeBounds) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  // Exactly the limit, its end blank: the trimmed change text fits.
  std::string fits(MAX_AI_DIFF_BYTES - 100, 'x');
  // The file is now exactly MAX_AI_DIFF_BYTES long: 100 bytes fewer of 'x', then 100 newlines.
  fits.append(100, '\n');
  repo.write("n.txt", fits);
  const AiDiff accepted = prepare(repo, {"n.txt"});
  // Trimming removes the 100 newlines and the header adds 60 bytes, so the text ends 40 bytes
  // under the limit.
  EXPECT_EQ(accepted.diff_bytes, NEW_HEADER.size() + MAX_AI_DIFF_BYTES - 100);

  // One more newline would be trimmed as well, yet the file is refused: its own limit applies to
  // the size before trimming.
  repo.write("n.txt", fits + "\n");
  EXPECT_EQ(error_of<AiDiffInputError>(repo, {"n.txt"}), "文本文件 n.txt 超过 300 KB，请取消勾选后重试");

  // The whole text at the limit, and one byte over it.
  repo.write("n.txt", std::string(MAX_AI_DIFF_BYTES - NEW_HEADER.size(), 'y'));
  EXPECT_EQ(prepare(repo, {"n.txt"}).diff_bytes, MAX_AI_DIFF_BYTES);
  // The file by itself is within the limit here, so it is the total including the header that is
  // refused. The message rounds the total, hence "300 KB" on both sides.
  repo.write("n.txt", std::string(MAX_AI_DIFF_BYTES - NEW_HEADER.size() + 1, 'y'));
  EXPECT_EQ(error_of<AiDiffInputError>(repo, {"n.txt"}), "选中的改动共 300 KB，超过 300 KB，请减少文件后重试");

  // A binary file is described whatever its size.
  std::string big_binary(2 * MAX_AI_DIFF_BYTES, 'z');
  // A NUL byte near the start falls inside the sample and marks the file as binary.
  big_binary[10] = '\0';
  repo.write("n.txt", big_binary);
  EXPECT_EQ(prepare(repo, {"n.txt"}).metadata_only_files.at(0).size, 2 * MAX_AI_DIFF_BYTES);
}

TEST(AiDiff, NothingToSendIsRefused) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  // Staged, then undone in the working tree: listed as changed, yet no different from the commit.
  repo.write("a.txt", "staged\n");
  // The index now differs from both the commit and the working tree, so the status lists a.txt
  // while a diff against HEAD is empty.
  repo.add({"a.txt"});
  repo.write("a.txt", "one\ntwo\n");
  EXPECT_EQ(error_of<AiDiffInputError>(repo, {"a.txt"}), "选中的文件没有可供 AI 分析的内容");
}

TEST(AiDiff, NewFileSentOrDescribedByNameAndContent) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  // "中" is three bytes: byte 8192 (index 8191) falls inside it, and its end lies beyond the sample.
  std::string cut_character(8190, 'a');
  // The 8190 letters fill indexes 0 to 8189 and the character takes 8190 to 8192, so a sample of
  // 8192 bytes holds two of its three bytes. The file must still count as text.
  cut_character += "中\n";
  std::string invalid_later(9000, 'a');
  // The bad byte sits at index 9000, past the sample, so it is found only if the whole content is
  // checked as UTF-8.
  invalid_later += "\xff\n";
  struct Case {
    std::string name;
    std::string content;
    bool described;
  };
  // Unknown or missing extensions are decided by content, as the two notes.unknownext cases show,
  // while .png and .zip are described by name even though their content is plain text.
  const Case cases[] = {
      {"notes.unknownext", "plain UTF-8 text 中文\n", false},
      {"notes.unknownext", std::string("zero\0byte", 9), true},
      {"LICENSE", cut_character, false},
      {"data.unknownext", invalid_later, true},
      {"script.sh", "#!/bin/sh\necho hi\n", false},
      {"config.yaml", "a: 1\n", false},
      {"main.ts", "export const a = 1;\n", false},
      {"tool.rb", "puts 1\n", false},
      {"picture.png", "not really a picture\n", true},
      {"archive.zip", "text in a zip's name\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write(c.name, c.content);
    const AiDiff diff = prepare(repo, {c.name});
    EXPECT_EQ(diff.metadata_only_files.size(), c.described ? 1u : 0u);
    if (!c.described) {
      EXPECT_EQ(diff.diff_text, text::trim("diff --git a/" + c.name + " b/" + c.name + "\nnew file mode 100644\n+++ b/" +
                                           c.name + "\n" + c.content));
    } else {
      EXPECT_EQ(diff.metadata_only_files[0].size, c.content.size());
      // The first four bytes of the content stand for all of it: they must not turn up in the
      // description.
      EXPECT_EQ(diff.diff_text.find(c.content.substr(0, 4)), std::string::npos);
    }
    // Leaves the repository without new files, so the next case's file is the only one listed.
    repo.remove(c.name);
  }
}

TEST(AiDiff, BinaryTestOnTypeAndSample) {
  struct Case {
    std::string type;
    std::string sample;
    // Tells whether the sample is just the beginning of a longer file; an unfinished character at
    // its end is excused only then.
    bool cut;
    bool binary;
  };
  // Two bytes short of a full sample, so each case that adds two bytes fills it exactly.
  // "\xE4\xB8" is the start of a three-byte character, and "\xC3" the start of a two-byte one.
  const std::string head = std::string(BINARY_SAMPLE_BYTES - 2, 'a');
  const Case cases[] = {
      {"text/plain", "ok", false, false},
      {"application/json", "{}", false, false},
      {"application/octet-stream", "ok", false, false},
      {"image/png", "ok", false, true},
      {"application/pdf", "", false, true},
      {"text/plain", std::string("a\0b", 3), false, true},
      {"text/plain", head + "\xE4\xB8", true, false},   // the sample ends inside a character
      {"text/plain", head + "\xE4\xB8", false, true},   // the file ends there: not UTF-8
      {"text/plain", head + "\xFF\x80", true, true},    // invalid, not merely cut
      {"text/plain", head + "a\xC3", true, false},
  };
  for (const Case& c : cases) {
    // Shows the last four bytes, where the long samples differ; the size test keeps the
    // subtraction from wrapping on shorter ones.
    EXPECT_EQ(looks_binary(c.type, c.sample, c.cut), c.binary) << c.type << " " << c.sample.substr(c.sample.size() > 4 ? c.sample.size() - 4 : 0);
  }
}

// Without a commit there is no HEAD to compare with, so the change comes in two parts: the index
// ("first") and then what the working tree adds to it ("second").
TEST(AiDiff, RepositoryWithoutCommitGivesStagedThenUnstagedSections) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.write("a.txt", "first\n");
  repo.add({"a.txt"});
  repo.write("a.txt", "first\nsecond\n");
  const AiDiff diff = prepare(repo, {"a.txt"});
  const std::string staged = repo.run({"diff", "--cached", "--", "a.txt"});
  const std::string unstaged = repo.run({"diff", "--", "a.txt"});
  EXPECT_EQ(diff.diff_text, staged + "\n\n" + unstaged);
}

TEST(AiDiff, ChangedTrackedBinaryGivesGitsNotice) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  repo.commit_file("blob.bin", std::string("a\0b", 3), "binary");
  // A tracked binary gets git's one-line notice instead of the type and size description that a
  // new one gets.
  repo.write("blob.bin", std::string("c\0d", 3));
  const std::string text = prepare(repo, {"blob.bin"}).diff_text;
  EXPECT_EQ(text, repo.run({"diff", "HEAD", "--", "blob.bin"}));
  EXPECT_TRUE(text.ends_with("\nBinary files a/blob.bin and b/blob.bin differ")) << text;
}

TEST(AiDiff, GitFailuresCarryGitsWordsOrTheirOwn) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  repo.write("a.txt", "changed\n");
  struct Case {
    bool has_commit;
    std::string err;
    std::string message;
  };
  const Case cases[] = {
      {true, "fatal: bad object", "fatal: bad object"},
      {true, "", "无法读取已选择文件的改动"},
      {false, "fatal: broken index", "fatal: broken index"},
      {false, "", "无法读取首次提交的文件改动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // rev-parse is answered by exit code alone, which decides whether the repository seems to have
    // a commit; other commands fail with 128. With empty error output the fallback message then
    // depends on that first answer.
    const RunGit failing = [&c](const std::string&, const std::vector<std::string>& args) {
      if (args.front() == "rev-parse") return GitResult{"", "", c.has_commit ? 0 : 128};
      return GitResult{"", c.err, 128};
    };
    EXPECT_EQ(error_of<AiDiffGitError>(repo, {"a.txt"}, failing), c.message);
  }
}

TEST(AiDiff, HugeTrackedChangeIsRefusedAlikeWhetherTheRunnerKeepsOrCountsGitsOutput) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  std::string big;
  while (big.size() < 700 * 1024 + 300) big += "a line of changed text that is long enough\n";
  repo.write("a.txt", big);
  // Unlike the default runner, this one stops keeping output at AI_DIFF_GIT_OUTPUT_KEPT bytes and
  // merely counts the rest.
  const RunGit counting = [git = testing_support::git_executable()](const std::string& folder,
                                                                      const std::vector<std::string>& args) {
    GitCommandOptions options;
    options.max_output_bytes = AI_DIFF_GIT_OUTPUT_KEPT;
    options.count_beyond_cap = true;
    return run_git_command(git, folder, args, "", options);
  };
  const std::string kept = error_of<AiDiffInputError>(repo, {"a.txt"});
  EXPECT_TRUE(kept.starts_with("选中的改动共 ") && kept.ends_with(" KB，超过 300 KB，请减少文件后重试")) << kept;
  // The message states the total size, so equal messages show that the bytes beyond the cap were
  // counted as well.
  EXPECT_EQ(error_of<AiDiffInputError>(repo, {"a.txt"}, counting), kept);
}

}  // namespace
