#include "account/repository_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "account/account_error.h"

namespace {

struct AddressCase {
  const char* remote;
  const char* sanitized;
  const char* key;
};

TEST(RepositoryKey, RemoteAddressForms) {
  const AddressCase cases[] = {
      {"HTTPS://user@Host:443/a/b.GIT?x=1", "https://host:443/a/b", "host:443/a/b"},
      {"git@host:Owner/Repo.git", "ssh://host/Owner/Repo", "host/Owner/Repo"},
      {"ssh://git@host/Owner/Repo/", "ssh://host/Owner/Repo", "host/Owner/Repo"},
      {"https://host:0/x", "https://host/x", "host/x"},
      {"https://host//a//b//", "https://host/a//b", "host/a//b"},
      {"git@h:x?y#z", "ssh://h/x?y#z", "h/x"},
      {"git@host:", "ssh://host/", "host/"},
      {"ssh://git@host:abc/x", "", ""},
      {"https://host/", "", ""},
      {"file:///srv/repo.git", "", ""},
      {"user@host:x.git", "", ""},
      {"  https://github.com/o/r.git  ", "https://github.com/o/r", "github.com/o/r"},
      {"https://oauth2:ghp_secret@github.com/o/r.git", "https://github.com/o/r", "github.com/o/r"},
      {"https://u:p@a@host/o/r", "https://host/o/r", "host/o/r"},
      {"git://host:9418/o/r", "git://host:9418/o/r", "host:9418/o/r"},
      {"https://host:65536/o/r", "", ""},
      {"https://host:/o/r", "https://host/o/r", "host/o/r"},
      {"https://[::1]:8443/o/r", "https://::1:8443/o/r", ""},
      {"https://[zz]/o/r", "", ""},
      {"https://host]/o/r", "", ""},
      {"git@:x", "ssh:///x", ""},
      {"/srv/git/repo.git", "", ""},
      {"ftp://host/o/r", "", ""},
      {"", "", ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(sanitize_remote_url(std::string(c.remote)), c.sanitized);
    EXPECT_EQ(repository_key(c.remote), c.key);
    // The manifest keys a record by its sanitised address: that must give the same key.
    if (*c.sanitized) {
      EXPECT_EQ(repository_key(c.sanitized), c.key);
    }
  }
}

LocalRepository git_entry(const std::string& name, const std::optional<std::string>& remote,
                          const std::string& stage = "", const std::string& description = "") {
  LocalRepository entry;
  entry.name = name;
  entry.path = "/work/" + name;
  entry.is_git = true;
  if (remote) entry.remote_repo_name = name + "-remote";
  entry.remote_url = remote;
  entry.project_stage = stage;
  entry.project_description = description;
  return entry;
}

TEST(RepositoryRecords, BuildsSortedRecordsAndCountsRepositoriesWithoutRemote) {
  std::vector<LocalRepository> entries;
  entries.push_back(git_entry("zeta", "https://token:x-oauth@github.com/o/zeta.git", "dev", " 说明 "));
  entries.push_back(git_entry("alpha", "git@gitlab.com:o/alpha.git"));
  entries.push_back(git_entry("bare-host", "git@host:"));
  entries.push_back(git_entry("local-only", std::nullopt));
  entries.push_back(git_entry("file", "file:///srv/file.git"));
  entries.push_back(git_entry("path", "/srv/path.git"));
  LocalRepository notes;
  notes.name = "notes";
  notes.path = "/work/notes";
  entries.push_back(notes);
  LocalRepository unnamed = git_entry("", "https://host/o/unnamed");
  unnamed.remote_repo_name = "";
  entries.push_back(unnamed);

  const RepositoryRecords built = build_repository_records(entries);
  EXPECT_EQ(built.skipped_without_remote, 3);
  const Json expected = Json::parse(R"([
    {"repository_key": "github.com/o/zeta", "name": "zeta-remote", "remote_url": "https://github.com/o/zeta",
     "description": " 说明 ", "stage": "dev"},
    {"repository_key": "gitlab.com/o/alpha", "name": "alpha-remote", "remote_url": "ssh://gitlab.com/o/alpha",
     "description": "", "stage": ""},
    {"repository_key": "host/", "name": "bare-host-remote", "remote_url": "ssh://host/", "description": "",
     "stage": ""},
    {"repository_key": "host/o/unnamed", "name": "未命名仓库", "remote_url": "https://host/o/unnamed",
     "description": "", "stage": ""}
  ])");
  EXPECT_EQ(built.records, expected);
  EXPECT_EQ(built.records.dump().find("x-oauth"), std::string::npos);
}

TEST(RepositoryRecords, RefusesTwoRepositoriesWithOneKey) {
  const std::vector<LocalRepository> entries = {git_entry("a", "https://host/o/r.git"), git_entry("b", "git@host:o/r")};
  try {
    build_repository_records(entries);
    FAIL() << "no error";
  } catch (const AccountSyncError& e) {
    EXPECT_EQ(e.message(), "发现多个本机仓库使用同一个远端地址：ssh://host/o/r，请先分开处理后再同步。涉及的文件夹：/work/a、/work/b");
    EXPECT_EQ(e.code(), "DUPLICATE_REMOTE");
    EXPECT_EQ(e.http_status, 400);
  }
}

Json record(const std::string& remote, const std::string& stage = "", const std::string& description = "") {
  Json r = Json::object();
  r["repository_key"] = repository_key(remote);
  r["name"] = "r";
  r["remote_url"] = sanitize_remote_url(remote);
  r["description"] = description;
  r["stage"] = stage;
  return r;
}

Json manifest(const std::string& device_id, long long synced_at, Json records) {
  Json m = Json::object();
  m["schema_version"] = 1;
  m["device_id"] = device_id;
  m["device_name"] = "机器 " + device_id;
  m["platform"] = "linux";
  m["synced_at"] = synced_at;
  m["repositories"] = std::move(records);
  return m;
}

Json items_of(std::initializer_list<Json> manifests) {
  Json items = Json::array();
  for (const Json& m : manifests) items.push_back(Json{{"key", "device:x"}, {"data_value", m}});
  return items;
}

TEST(ManifestCheck, RefusesEachFaultWithItsMessageAndCode) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* message;
    const char* code;
  };
  const Case cases[] = {
      {"version 2", [](Json& m) { m["schema_version"] = 2; }, "云端仓库资料版本不兼容，请升级 Tessary 后重试",
       "MANIFEST_VERSION_UNSUPPORTED"},
      {"blank device name", [](Json& m) { m["device_name"] = "  "; }, "云端设备资料格式不正确", "CLOUD_DATA_INVALID"},
      {"negative time", [](Json& m) { m["synced_at"] = -1; }, "云端同步时间格式不正确", "CLOUD_DATA_INVALID"},
      {"fractional time", [](Json& m) { m["synced_at"] = 1.5; }, "云端同步时间格式不正确", "CLOUD_DATA_INVALID"},
      {"time as text", [](Json& m) { m["synced_at"] = "1"; }, "云端同步时间格式不正确", "CLOUD_DATA_INVALID"},
      {"no list", [](Json& m) { m["repositories"] = Json::object(); }, "云端仓库列表格式不正确", "CLOUD_DATA_INVALID"},
      {"record not object", [](Json& m) { m["repositories"].push_back(3); }, "云端仓库资料格式不正确",
       "CLOUD_DATA_INVALID"},
      {"repeated key", [](Json& m) { m["repositories"].push_back(m["repositories"][0]); }, "云端仓库标识格式不正确",
       "CLOUD_DATA_INVALID"},
      {"stage missing", [](Json& m) { m["repositories"][0].erase("stage"); }, "云端仓库资料格式不正确",
       "CLOUD_DATA_INVALID"},
      {"key of another address", [](Json& m) { m["repositories"][0]["remote_url"] = "https://host/o/other"; },
       "云端仓库远端地址与标识不一致", "CLOUD_DATA_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json m = manifest("other", 5, Json::array({record("https://host/o/r")}));
    c.spoil(m);
    try {
      validate_manifest(m, "云端");
      ADD_FAILURE() << "no error";
    } catch (const AccountSyncError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.code(), c.code);
    }
  }
  EXPECT_NO_THROW(validate_manifest(manifest("other", 0, Json::array({record("https://host/o/r")})), "云端"));
}

std::string comparison_error(const Json& local, const Json& items) {
  try {
    compare_manifests(local, items);
  } catch (const AccountSyncError& e) {
    return e.message();
  }
  return "no error";
}

TEST(ManifestComparison, RefusesBrokenCloudItems) {
  const Json local = manifest("me", 10, Json::array());
  EXPECT_EQ(comparison_error(local, Json::object()), "云端仓库资料格式不正确");
  EXPECT_EQ(comparison_error(local, Json::array({Json{{"key", "device:a"}}})), "云端仓库资料格式不正确");
  EXPECT_EQ(comparison_error(local, Json::array({Json{{"data_value", "{not json"}}})), "云端仓库资料已损坏，请稍后重试");
  // Another device's record nested far deeper than any manifest: refused before anything copies it.
  std::string poisoned = manifest("b", 1, Json::array()).dump();
  poisoned.insert(poisoned.size() - 1, R"(,"note":)" + std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(comparison_error(local, Json::array({Json{{"data_value", poisoned}}})), "云端仓库资料已损坏，请稍后重试");
  // This computer's own earlier upload is checked before it is passed over.
  Json own_v2 = manifest("me", 1, Json::array());
  own_v2["schema_version"] = 2;
  EXPECT_EQ(comparison_error(local, items_of({own_v2})), "云端仓库资料版本不兼容，请升级 Tessary 后重试");
  EXPECT_EQ(comparison_error(local, items_of({manifest("b", 1, Json::array()), manifest("b", 2, Json::array())})),
            "云端存在重复的设备资料，请稍后重试");
  EXPECT_EQ(comparison_error(local, items_of({manifest("me", 1, Json::array()), manifest("me", 2, Json::array())})),
            "no error");
}

TEST(ManifestComparison, ClassifiesEveryKeyAndPrefersTheNewestRemote) {
  const Json local = manifest("me", 100, Json::array({record("https://host/o/both", "dev", "本机"),
                                                      record("https://host/o/local"),
                                                      record("https://host/o/same", "done")}));
  Json newer_agrees = record("https://host/o/both", "dev", "本机");
  newer_agrees["extra"] = "kept";
  const Json b = manifest("b", 300, Json::array({newer_agrees, record("https://host/o/same", "done")}));
  const Json c = manifest("c", 200, Json::array({record("https://host/o/both", "test", "旧"),
                                                 record("git@host:o/remote-only.git")}));
  const Json d = manifest("d", 300, Json::array({record("https://host/o/both", "test", "同时")}));
  Json items = items_of({c, b, d});
  items[1]["data_value"] = b.dump();  // a manifest sent as JSON text counts as the object itself

  const Json report = compare_manifests(local, items);
  EXPECT_EQ(report["device"], local);
  ASSERT_EQ(report["devices"].size(), 3u);
  EXPECT_EQ(report["devices"][0], Json::parse(R"({"device_id": "c", "device_name": "机器 c", "platform": "linux",
                                                  "synced_at": 200, "repository_count": 2})"));
  EXPECT_EQ(report["summary"], Json::parse(R"({"only_local": 1, "only_remote": 1, "different": 1, "same": 1})"));
  ASSERT_EQ(report["diff"].size(), 4u);
  const Json& both = report["diff"][0];
  EXPECT_EQ(both["repository_key"], "host/o/both");
  EXPECT_EQ(both["status"], "different");
  ASSERT_EQ(both["remote_versions"].size(), 3u);
  EXPECT_EQ(both["remote_versions"][1]["repository"]["extra"], "kept");
  // b and d share the newest time: the one listed first wins, and it agrees with this computer.
  EXPECT_EQ(both["preferred_remote"], newer_agrees);
  EXPECT_EQ(report["diff"][1]["status"], "only_local");
  EXPECT_EQ(report["diff"][1]["remote_versions"], Json::array());
  EXPECT_EQ(report["diff"][2]["repository_key"], "host/o/remote-only");
  EXPECT_EQ(report["diff"][2]["status"], "only_remote");
  EXPECT_FALSE(report["diff"][2].contains("local"));
  EXPECT_EQ(report["diff"][3]["status"], "same");
  EXPECT_FALSE(report["diff"][3].contains("preferred_remote"));
}

TEST(ManifestComparison, DifferentKeysCarryWhatThisComputerLastUploaded) {
  const Json local = manifest("me", 900, Json::array({record("https://host/o/kept", "dev", "现在"),
                                                      record("https://host/o/new", "dev")}));
  const Json earlier = manifest("me", 300, Json::array({record("https://host/o/kept", "dev", "较早")}));
  const Json latest = manifest("me", 500, Json::array({record("https://host/o/kept", "dev", "上次")}));
  const Json other = manifest("b", 400, Json::array({record("https://host/o/kept", "idea"),
                                                     record("https://host/o/new", "idea")}));
  const Json report = compare_manifests(local, items_of({earlier, other, latest}));
  ASSERT_EQ(report["diff"].size(), 2u);
  // The newest of this computer's uploads, for the key it held then; none for a key it did not.
  EXPECT_EQ(report["diff"][0]["local_last_upload"],
            (Json{{"synced_at", 500}, {"repository", record("https://host/o/kept", "dev", "上次")}}));
  EXPECT_FALSE(report["diff"][1].contains("local_last_upload"));
  EXPECT_FALSE(compare_manifests(local, items_of({other}))["diff"][0].contains("local_last_upload"));
}

TEST(ManifestComparison, SameRepositoryOverAnotherProtocolIsDifferent) {
  const Json local = manifest("me", 1, Json::array({record("https://host/o/r.git", "dev")}));
  const Json other = manifest("b", 2, Json::array({record("git@host:o/r.git", "dev")}));
  const Json report = compare_manifests(local, items_of({other}));
  ASSERT_EQ(report["diff"].size(), 1u);
  EXPECT_EQ(report["diff"][0]["status"], "different");
  EXPECT_EQ(compare_manifests(local, Json::array())["diff"][0]["status"], "only_local");
}

}  // namespace
