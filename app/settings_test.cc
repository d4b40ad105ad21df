/*
 * Checks the rules for single settings values, the fallbacks taken when the settings file is
 * loaded, and the store that saves changes. The rule tests call the normalize functions directly
 * and compare the refusal texts. The load tests start the log capture, call load_settings on a
 * path in a temporary folder and then compare the record, so the capture has to come before the
 * load. The store tests save through SettingsStore and compare memory with the JSON on disk.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "app/settings_store.h"
#include "base/log.h"
#include "tests/support/refusal.h"
#include "tests/support/temp_dir.h"

using testing_support::refusal;
using testing_support::TempDir;

TEST(SettingsRules, IgnoredPatterns) {
  // Five entries become three: "*.log" loses its spaces, the backslash turns into a slash, the
  // blank entry is dropped, and the second "*.log" goes as a duplicate of the trimmed first one.
  EXPECT_EQ(normalize_ignored_patterns(Json{" *.log ", "a\\b", "  ", "*.log", "x"}),
            (std::vector<std::string>{"*.log", "a/b", "x"}));
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("p" + std::to_string(i));
  EXPECT_EQ(normalize_ignored_patterns(Json(hundred)).size(), 100u);
  hundred.push_back("p0");  // a duplicate doesn't count towards the limit
  hundred.push_back(" ");
  EXPECT_EQ(normalize_ignored_patterns(Json(hundred)).size(), 100u);
  hundred.push_back("p100");
  EXPECT_EQ(refusal([&] { normalize_ignored_patterns(Json(hundred)); }), "排除规则不能超过 100 条");
  // The braces make a list of one text, so this tests the length of a pattern. Json("*.log") below
  // has parentheses and is a bare text, refused for not being a list.
  EXPECT_EQ(normalize_ignored_patterns(Json{std::string(240, 'x')}).size(), 1u);
  EXPECT_EQ(refusal([] { normalize_ignored_patterns(Json{std::string(241, 'x')}); }), "排除规则无效");
  // The length 3 is given because a string built from the literal alone would end at the zero byte
  // and arrive as plain "a".
  EXPECT_EQ(refusal([] { normalize_ignored_patterns(Json{std::string("a\0b", 3)}); }), "排除规则无效");
  EXPECT_EQ(refusal([] { normalize_ignored_patterns(Json("*.log")); }), "排除规则必须是列表");
  Json many = Json::array();
  // The list breaks two rules, with 149 distinct texts and a number at index 19. The expected
  // refusal is the one about the type, so the limit must not be reported ahead of a wrong entry
  // that stands before the 101st pattern.
  for (int i = 0; i < 150; ++i) many.push_back(i == 19 ? Json(1) : Json("p" + std::to_string(i)));
  EXPECT_EQ(refusal([&] { normalize_ignored_patterns(many); }), "排除规则必须是文本");
}

TEST(SettingsRules, ScanDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The spaces around the path go, and link/sub/.. becomes real: the symbolic link is resolved as
  // well as the "..", so a folder reached by two names is stored under one.
  EXPECT_EQ(normalize_directory(Json(" " + (dir / "link" / "sub" / "..").string() + " "), "/home/u"),
            (dir / "real").string());
  EXPECT_EQ(normalize_directory(Json("~/link/sub/.."), dir.path().string()), (dir / "real").string());
  EXPECT_EQ(refusal([] { normalize_directory(Json("  "), "/home/u"); }), "扫描目录不能为空");
  EXPECT_EQ(refusal([] { normalize_directory(Json(3), "/home/u"); }), "扫描目录不能为空");
  EXPECT_EQ(refusal([&] { normalize_directory(Json((dir / "missing").string()), "/home/u"); }),
            "扫描目录不存在或不是文件夹");
  testing_support::write_file(dir / "file.txt", "x");
  EXPECT_EQ(refusal([&] { normalize_directory(Json((dir / "file.txt").string()), "/home/u"); }),
            "扫描目录不存在或不是文件夹");
}

TEST(SettingsRules, GitProxyIsATextByGitsRule) {
  EXPECT_EQ(normalize_git_proxy_setting(Json(" http://127.0.0.1:7897/ ")), "http://127.0.0.1:7897");
  EXPECT_EQ(normalize_git_proxy_setting(Json("")), "");
  for (const Json& not_text : {Json(42), Json(nullptr), Json::array({"http://127.0.0.1:1"})}) {
    EXPECT_EQ(refusal([&] { normalize_git_proxy_setting(not_text); }), "Git 网络代理必须是文本") << not_text.dump();
  }
  EXPECT_EQ(refusal([] { normalize_git_proxy_setting(Json("127.0.0.1:7897")); }),
            "Git 网络代理格式应类似 http://127.0.0.1:7897");
}

TEST(SettingsDefaults, DefaultScanRootPrefersTessaryRootThenDevFolders) {
  // The steps build on one another in the same home folder: while it is empty the home folder
  // itself is chosen, then Projects, and once dev exists dev wins over Projects. Creating dev
  // first would leave the choice of Projects untested.
  TempDir home;
  EXPECT_EQ(get_default_scan_root(std::nullopt, home.path()), home.path().string());
  EXPECT_EQ(get_default_scan_root("", home.path()), home.path().string());
  std::filesystem::create_directory(home / "Projects");
  EXPECT_EQ(get_default_scan_root(std::nullopt, home.path()), (home / "Projects").string());
  std::filesystem::create_directory(home / "dev");
  EXPECT_EQ(get_default_scan_root(std::nullopt, home.path()), (home / "dev").string());
  EXPECT_EQ(get_default_scan_root("/does/not/matter", home.path()), "/does/not/matter");
}

TEST(SettingsLoad, NoFileGivesDefaultsLogsNothingAndWritesNothing) {
  TempDir dir;
  logging::start_capture();
  const SettingsRecord record = load_settings((dir / SETTINGS_FILE).string(), dir.path().string(), "/", "/home/u");
  EXPECT_EQ(record.scan_root, dir.path().string());
  EXPECT_EQ(record.ignored_patterns, DEFAULT_IGNORED_PATTERNS);
  EXPECT_EQ(record.ai, default_ai_config());
  EXPECT_EQ(record.ai_prompt, DEFAULT_AI_PROMPT);
  EXPECT_EQ(record.ai_key_binding, "");
  EXPECT_EQ(record.git_proxy, "");
  EXPECT_EQ(logging::captured(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / SETTINGS_FILE));
}

TEST(SettingsLoad, UnreadableFileFallsBackWhollyWithOneErrorLine) {
  const std::string contents[] = {"[1, 2]", "{\"scan_root\": \"\xff\"}", "{not json", "\xef\xbb\xbf\xff{}",
                                  // nested far deeper than any setting: refused, never walked
                                  "{\"ai\": " + std::string(100000, '[') + std::string(100000, ']') + "}"};
  for (const std::string& content : contents) {
    TempDir dir;
    const std::string file = (dir / SETTINGS_FILE).string();
    testing_support::write_file(file, content);
    logging::start_capture();
    const SettingsRecord record = load_settings(file, dir.path().string(), "/", "/home/u");
    EXPECT_EQ(record.scan_root, dir.path().string()) << content.substr(0, 40);
    const std::string log = logging::captured();
    EXPECT_NE(log.find(" ERROR app: 读取设置失败，将使用默认设置：" + file + "\n"), std::string::npos) << log.substr(0, 400);
  }
}

TEST(SettingsLoad, FifoInPlaceOfTheFileIsUnreadableNotAWaitForEver) {
  TempDir dir;
  const std::string file = (dir / SETTINGS_FILE).string();
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here, so a load that opened the path without checking its kind would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  logging::start_capture();
  const SettingsRecord record = load_settings(file, dir.path().string(), "/", "/home/u");
  EXPECT_EQ(record.scan_root, dir.path().string());
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR app: 读取设置失败，将使用默认设置：" + file + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Not a regular file: " + file), std::string::npos) << log;
}

TEST(SettingsLoad, EachBrokenFieldFallsBackAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir / "saved");
  const std::string file = (dir / SETTINGS_FILE).string();
  Json saved = Json::object();
  // The one valid field. That it is kept while the others fall back shows that the file is judged
  // field by field and not given up as a whole.
  saved["scan_root"] = (dir / "saved").string();
  // One number is enough to lose the list: "*.log" is valid, yet the defaults are expected and not
  // a list shortened to it.
  saved["ignored_patterns"] = Json{"*.log", 3};
  saved["ai"] = Json{{"provider_type", "openai"}, {"base_url", "ftp://x"}, {"protocol", "chat"}, {"model", "m"}};
  saved["ai_prompt"] = "";
  saved["ai_key_binding"] = 7;
  saved["git_proxy"] = "http://user@h:1";
  json_file::write_json_file(file, saved);
  logging::start_capture();
  const SettingsRecord record = load_settings(file, dir.path().string(), "/", "/home/u");
  EXPECT_EQ(record.scan_root, (dir / "saved").string());
  EXPECT_EQ(record.ignored_patterns, DEFAULT_IGNORED_PATTERNS);
  EXPECT_EQ(record.ai, default_ai_config());
  EXPECT_EQ(record.ai_prompt, DEFAULT_AI_PROMPT);
  EXPECT_EQ(record.ai_key_binding, "");
  EXPECT_EQ(record.git_proxy, "");
  const std::string log = logging::captured();
  EXPECT_NE(log.find("ERROR app: AI 配置无效，将使用默认设置：" + file), std::string::npos);
  EXPECT_NE(log.find("ERROR app: AI 生成要求无效，将使用默认设置：" + file), std::string::npos);
  EXPECT_NE(log.find("ERROR app: Git 网络代理设置无效，将跟随 Git 系统配置：" + file), std::string::npos);
  EXPECT_EQ(log.find("读取设置失败"), std::string::npos);
}

TEST(SettingsLoad, MissingScanRootFallsBackToDefaultThenResourceDirectory) {
  TempDir dir;
  const std::string file = (dir / SETTINGS_FILE).string();
  json_file::write_json_file(file, Json{{"scan_root", (dir / "gone").string()}});
  logging::start_capture();
  EXPECT_EQ(load_settings(file, dir.path().string(), "/", "/home/u").scan_root, dir.path().string());
  // The default is gone too, so the third argument is used, with its closing "." removed before
  // the comparison.
  EXPECT_EQ(load_settings(file, (dir / "also-gone").string(), (dir / ".").string(), "/home/u").scan_root, dir.path().string());
  EXPECT_EQ(logging::captured(), "");
}

TEST(SettingsStoreSave, WritesEveryMemberInOrderAndKeepsLeftOutValues) {
  TempDir dir;
  SettingsRecord initial{dir.path().string(), DEFAULT_IGNORED_PATTERNS, default_ai_config(), DEFAULT_AI_PROMPT,
                         "binding", "http://127.0.0.1:1"};
  SettingsStore store(dir.path().string(), initial);
  const auto before = store.current();
  SettingsChange change;
  change.scan_root = "/tmp";
  change.ignored_patterns = {"*.o"};
  store.save(change);
  EXPECT_EQ(before->scan_root, dir.path().string());  // a snapshot taken earlier never changes
  const Json written = Json::parse(testing_support::read_file(dir / SETTINGS_FILE));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"scan_root", "ignored_patterns", "ai", "ai_prompt", "ai_key_binding",
                                            "git_proxy", "auto_fetch_minutes"}));
  EXPECT_EQ(written["git_proxy"], "http://127.0.0.1:1");
  EXPECT_EQ(written["auto_fetch_minutes"], 0);
  EXPECT_EQ(written["ai_key_binding"], "binding");
  EXPECT_EQ(written["ai"]["provider_type"], "deepseek");
  EXPECT_EQ(store.current()->scan_root, "/tmp");
}

TEST(SettingsStoreSave, FailedWriteChangesNeitherFileNorMemory) {
  TempDir dir;
  SettingsStore store(dir.path().string(), SettingsRecord{dir.path().string(), {}, default_ai_config(), "p", "", ""});
  // The store writes through this ".tmp" name, so a folder standing there makes the write fail.
  // Taking away write permission instead wouldn't stop a test run as root.
  std::filesystem::create_directory(dir / (std::string(SETTINGS_FILE) + ".tmp"));
  SettingsChange change;
  change.scan_root = "/elsewhere";
  EXPECT_THROW(store.save(change), std::filesystem::filesystem_error);
  EXPECT_EQ(store.current()->scan_root, dir.path().string());
  EXPECT_FALSE(std::filesystem::exists(dir / SETTINGS_FILE));
}

TEST(SettingsStoreSave, ReadersNeverSeeAMixAndTheFileHoldsTheLastChange) {
  TempDir dir;
  SettingsStore store(dir.path().string(), SettingsRecord{"0", {"0"}, default_ai_config(), "0", "0", ""});
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      const auto snapshot = store.current();
      // Every change writes the same number into each field.
      if (snapshot->ignored_patterns != std::vector<std::string>{snapshot->scan_root} ||
          snapshot->ai_prompt != snapshot->scan_root || snapshot->ai_key_binding != snapshot->scan_root) {
        ++mixed;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread t writes the numbers from t*100 to t*100+24, so 0 to 24, 100 to 124, 200 to 224
        // and 300 to 324. No two changes share a number, and a record made of parts of two changes
        // would show.
        const std::string n = std::to_string(t * 100 + i);
        SettingsChange change;
        change.scan_root = n;
        change.ignored_patterns = {n};
        change.ai_prompt = n;
        change.ai_key_binding = n;
        store.save(change);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Set after the writers have finished and before the reader is joined: the reader's loop ends on
  // this flag, so joining it first would wait for ever.
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  const Json written = Json::parse(testing_support::read_file(dir / SETTINGS_FILE));
  // Holds for whichever change came last, because update() keeps change_mutex_ from the file write
  // to the swap of the pointer. With the lock released in between, one thread could write the file
  // last and another publish last.
  EXPECT_EQ(written["scan_root"], store.current()->scan_root);
  EXPECT_EQ(written["ai_prompt"], store.current()->scan_root);
}

TEST(AutoFetchMinutes, OffOrAWholeNumberOfMinutesWithinTheBounds) {
  const std::string whole = "自动获取间隔必须是整数分钟";
  const std::string range = "自动获取间隔应为 15 到 1440 分钟，或 0（关闭）";
  // The limits 15 and 1440 are themselves accepted; 14 and 1441 are not. The value counts and not
  // the number type: 30.0 is taken as 30 and -0.0 as off, while 1e9 is whole and so refused for
  // its range. Text, true and null are not converted.
  const struct {
    Json value;
    int minutes;        // accepted
    std::string error;  // refused
  } cases[] = {
      {0, 0, ""},          {15, 15, ""},       {1440, 1440, ""},  {30.0, 30, ""},  {-0.0, 0, ""},
      {14, 0, range},      {1, 0, range},      {1441, 0, range},  {-15, 0, range}, {1e9, 0, range},
      {30.5, 0, whole},    {"30", 0, whole},   {true, 0, whole},  {Json(), 0, whole},
      {Json::array({30}), 0, whole},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(normalize_auto_fetch_minutes(c.value), c.minutes) << c.value;
      continue;
    }
    try {
      const int got = normalize_auto_fetch_minutes(c.value);
      ADD_FAILURE() << c.value << " was accepted as " << got;
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.value;
    }
  }
}

TEST(AutoFetchMinutes, LoadsFromTheFileAndFallsBackToOffSilently) {
  // 5 is below the lower limit and becomes 0, not 15, and the text "45" isn't read as a number.
  const struct {
    const char* content;
    int minutes;
  } cases[] = {
      {R"({"scan_root": "/"})", 0},  // written before the setting existed
      {R"({"auto_fetch_minutes": 45})", 45},
      {R"({"auto_fetch_minutes": 5})", 0},
      {R"({"auto_fetch_minutes": "45"})", 0},
      {R"({"auto_fetch_minutes": null})", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = (dir / SETTINGS_FILE).string();
    testing_support::write_file(file, c.content);
    logging::start_capture();
    const SettingsRecord record = load_settings(file, dir.path().string(), "/", "/home/u");
    EXPECT_EQ(record.auto_fetch_minutes, c.minutes) << c.content;
    EXPECT_EQ(record.ignored_patterns, DEFAULT_IGNORED_PATTERNS) << c.content;  // the other fields are untouched
    EXPECT_EQ(logging::captured(), "") << c.content;
  }
}

TEST(AutoFetchMinutes, ASaveThatLeavesItOutKeepsTheCurrentValue) {
  TempDir dir;
  SettingsRecord initial{dir.path().string(), {}, default_ai_config(), "p", "", ""};
  initial.auto_fetch_minutes = 60;
  SettingsStore store(dir.path().string(), initial);
  SettingsChange change;
  change.scan_root = "/tmp";
  store.save(change);
  EXPECT_EQ(store.current()->auto_fetch_minutes, 60);
  // An optional that holds 0 isn't empty: value_or gives 0 here, where the save above, with the
  // member left out, took the current 60. This is how the setting is turned off.
  change.auto_fetch_minutes = 0;
  store.save(change);
  EXPECT_EQ(store.current()->auto_fetch_minutes, 0);
  EXPECT_EQ(Json::parse(testing_support::read_file(dir / SETTINGS_FILE))["auto_fetch_minutes"], 0);
}
