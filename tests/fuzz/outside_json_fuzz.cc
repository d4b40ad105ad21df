// Fuzz target: every reader of JSON that comes from outside the program, fed the same text the
// way it meets it: the files of the data directory and the installed release.json on disk, the
// website's release.json, the AI service's and the account service's answers over real HTTP
// from loopback fakes, and another device's manifest record inside the account service's data.
// The first byte picks the reader (its high bit turns the answer of a service into an error
// status), the rest is the text. Each reader must end as it says it does: a result that can be
// written out, or its own refusal. A crash, an escaped exception or another failure aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/account_error.h"
#include "account/device_identity.h"
#include "account/repository_manifest.h"
#include "ai/ai_service.h"
#include "app/settings.h"
#include "app_version/release_info.h"
#include "app_version/update_check.h"
#include "base/json_file.h"
#include "metadata/repository_metadata.h"
#include "tests/support/fake_ai_service.h"
#include "tests/support/fake_website.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const READERS[] = {
    "settings file",  "projects file", "device file",    "installed release.json",
    "website release.json", "AI answer", "account answer", "another device's manifest",
};
constexpr size_t READER_COUNT = sizeof READERS / sizeof READERS[0];

const char* const RELEASE_PATH = "/apps/tessary/release.json";
const char* const ACCOUNT_PATH = "/api/auth/me";

[[noreturn]] void fail(const std::string& what, size_t reader, const std::string& text) {
  std::fprintf(stderr, "outside JSON fuzz: %s\n  reader: %s\n  text (%zu bytes): %.300s\n", what.c_str(),
               READERS[reader], text.size(), text.c_str());
  std::abort();
}

struct Fixture {
  testing_support::TempDir dir;
  testing_support::FakeWebsite site;  // the website, and the account service over plain HTTP on loopback
  testing_support::FakeAiService ai;
  std::unique_ptr<AccountClient> account;
  Json local_manifest;

  Fixture() {
    std::filesystem::create_directories(dir / "files");
    std::filesystem::create_directories(dir / "installed");
    json_file::write_json_file(dir / "installed" / RELEASE_FILE,
                               Json{{"version", "1.0.0"}, {"download_page", "https://www.example.com/"}});
    AccountServiceSettings settings;
    settings.api_base = site.url("");
    settings.request_timeout = std::chrono::seconds(5);
    account = std::make_unique<AccountClient>(settings);
    local_manifest = Json{{"schema_version", MANIFEST_SCHEMA_VERSION},
                          {"device_id", "this-device"},
                          {"device_name", "这台电脑"},
                          {"platform", "linux"},
                          {"synced_at", 1},
                          {"repositories", Json::array()}};
  }

  std::filesystem::path file(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / "files" / name;
    json_file::write_file_atomically(path, text);
    return path;
  }
};

// Runs `read`; a UserError of the type the reader documents is its refusal, anything else aborts.
template <typename Refusal>
void expect_result_or(size_t reader, const std::string& text, const std::function<Json()>& read) {
  try {
    json_file::dump_compact(read());
  } catch (const Refusal&) {
  } catch (const std::exception& e) {
    fail(std::string("unexpected failure: ") + e.what(), reader, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const size_t reader = data[0] % READER_COUNT;
  const int status = (data[0] & 0x80) ? 500 : 200;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (reader) {
    case 0: {  // load_settings falls back to the defaults and never throws
      const std::string file = fixture.file("settings.json", text).string();
      try {
        json_file::dump_compact(settings_to_json(load_settings(file, fixture.dir.path().string(), "/", "/home/u")));
      } catch (const std::exception& e) {
        fail(std::string("the settings file threw: ") + e.what(), reader, text);
      }
      break;
    }
    case 1:
      expect_result_or<ProjectMetadataError>(reader, text, [&] {
        ProjectMetadataStore store(fixture.file("projects.json", text));
        return store.list_stages();
      });
      break;
    case 2: {
      fixture.file(DEVICE_FILE, text);
      try {
        load_device_identity(fixture.dir / "files");
      } catch (const AccountSyncError& e) {
        if (!e.message().starts_with("读取设备资料失败：")) fail("device file refused with " + e.message(), reader, text);
      } catch (const std::exception& e) {
        fail(std::string("unexpected failure: ") + e.what(), reader, text);
      }
      break;
    }
    case 3:
      expect_result_or<ReleaseInfoError>(reader, text, [&] {
        fixture.file(RELEASE_FILE, text);
        return load_local_release(fixture.dir / "files");
      });
      break;
    case 4:
      fixture.site.answer(RELEASE_PATH, {.status = status, .body = text});
      expect_result_or<ReleaseInfoError>(reader, text, [&] {
        return check_for_update(fixture.dir / "installed", fixture.site.url(RELEASE_PATH));
      });
      break;
    case 5:
      fixture.ai.answer({status, text});
      expect_result_or<AiFeatureError>(reader, text, [&] {
        return Json(test_connection(normalize_ai_config(Json{{"provider_type", "custom"},
                                                              {"base_url", fixture.ai.base_url()},
                                                              {"protocol", "chat"},
                                                              {"model", "m-1"}}),
                                          ""));
      });
      break;
    case 6:
      fixture.site.answer(ACCOUNT_PATH, {.status = status, .body = text});
      expect_result_or<AccountSyncError>(reader, text, [&] {
        return fixture.account->request(ACCOUNT_PATH, "GET", std::nullopt, "token");
      });
      break;
    case 7:
      expect_result_or<AccountSyncError>(reader, text, [&] {
        return compare_manifests(fixture.local_manifest,
                                 Json::array({Json{{"key", "device:other"}, {"data_value", text}}}));
      });
      break;
  }
  return 0;
}
