// The device file: made on the first start, read on later ones, refused (and left alone) when
// it cannot be used.
#include "account/device_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "account/account_error.h"
#include "base/log.h"
#include "base/os.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string device_load_error(const TempDir& dir) {
  try {
    load_device_identity(dir.path());
  } catch (const AccountSyncError& e) {
    EXPECT_EQ(e.code(), "ACCOUNT_SYNC_ERROR");
    EXPECT_EQ(e.http_status, std::nullopt);
    return e.message();
  }
  return "no error";
}

TEST(DeviceFile, FirstStartCreatesTheIdentityAndLaterStartsReadIt) {
  TempDir dir;
  const fs::path data = dir / "data" / "nested";
  const DeviceIdentity first = load_device_identity(data);
  EXPECT_TRUE(std::regex_match(first.device_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.device_id;
  // The name the account service knows this computer's system by.
  const char* expected_platform = os::current() == os::Kind::Windows ? "windows"
                                  : os::current() == os::Kind::MacOS ? "macos"
                                                                     : "linux";
  EXPECT_EQ(first.platform, expected_platform);
  EXPECT_FALSE(first.device_name.empty());
  const Json stored = Json::parse(testing_support::read_file(data / ".tessary-device.json"));
  EXPECT_EQ(stored, first.to_json());
  std::vector<std::string> members;
  for (const auto& [name, value] : stored.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"device_id", "device_name", "platform"}));
  EXPECT_FALSE(fs::exists(data / ".tessary-device.json.tmp"));

  EXPECT_EQ(load_device_identity(data).device_id, first.device_id);
  EXPECT_NE(load_device_identity(dir / "elsewhere").device_id, first.device_id);
}

TEST(DeviceFile, BrokenFilesStopConstructionWithTheirReason) {
  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {R"(["a", "b"])", "读取设备资料失败：设备资料格式不正确"},
      {R"({"device_id": "x", "device_name": "  ", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
      {R"({"device_id": "x", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
      {R"({"device_id": 5, "device_name": "n", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    testing_support::write_file(dir / ".tessary-device.json", c.content);
    logging::start_capture();
    EXPECT_EQ(device_load_error(dir), c.message);
    EXPECT_NE(logging::captured().find("ERROR account_sync: 读取设备资料失败"), std::string::npos);
    EXPECT_EQ(testing_support::read_file(dir / ".tessary-device.json"), c.content) << "the file is not repaired";
  }
  const std::string nested_extra = R"({"device_id": "x", "device_name": "n", "platform": "linux", "extra": )" +
                                   std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& content : {std::string("{not json"), std::string("\xff\xfe{}"), nested_extra}) {
    TempDir dir;
    testing_support::write_file(dir / ".tessary-device.json", content);
    EXPECT_TRUE(device_load_error(dir).starts_with("读取设备资料失败：")) << content.substr(0, 40);
  }
}

TEST(DeviceFile, ExtraMembersAreIgnoredAndValuesKeptAsStored) {
  TempDir dir;
  const std::string content =
      R"({"device_id": " id-1 ", "device_name": " 书房电脑 ", "platform": "linux ", "note": [1]})";
  testing_support::write_file(dir / ".tessary-device.json", content);
  const DeviceIdentity device = load_device_identity(dir.path());
  EXPECT_EQ(device.device_id, " id-1 ");
  EXPECT_EQ(device.device_name, " 书房电脑 ");
  EXPECT_EQ(device.platform, "linux ");
  EXPECT_EQ(testing_support::read_file(dir / ".tessary-device.json"), content);
}

}  // namespace
