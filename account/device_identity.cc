#include "account/device_identity.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "account/account_crypto.h"
#include "account/account_error.h"
#include "account/account_json.h"
#include "base/host_name.h"
#include "base/os.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace {

DeviceIdentity create_device(const std::filesystem::path& file) {
  DeviceIdentity device;
  device.device_id = account_crypto::uuid4();
  device.device_name = os::host_name();
  if (device.device_name.empty()) device.device_name = "这台电脑";
  device.platform = current_platform();
  json_file::write_json_file(file, device.to_json());
  return device;
}

DeviceIdentity read_device(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开 " + paths::to_utf8(file));
    std::ostringstream content;
    content << in.rdbuf();
    std::string error;
    const std::optional<Json> value = parse_utf8_json(content.str(), &error);
    if (!value) throw std::runtime_error(error);
    if (!value->is_object()) throw std::runtime_error("设备资料格式不正确");
    DeviceIdentity device;
    for (auto [name, field] : {std::pair{"device_id", &device.device_id}, std::pair{"device_name", &device.device_name},
                               std::pair{"platform", &device.platform}}) {
      const auto it = value->find(name);
      if (it == value->end() || !it->is_string() || text::trim(it->get<std::string>()).empty()) {
        throw std::runtime_error("设备资料缺少必要字段");
      }
      *field = it->get<std::string>();
    }
    return device;
  } catch (const std::exception& e) {
    ACCOUNT_SYNC_LOG.error("读取设备资料失败", logging::current_exception_trace());
    throw AccountSyncError(std::string("读取设备资料失败：") + e.what());
  }
}

}  // namespace

Json DeviceIdentity::to_json() const {
  Json out = Json::object();
  out["device_id"] = device_id;
  out["device_name"] = device_name;
  out["platform"] = platform;
  return out;
}

std::string current_platform() {
  switch (os::current()) {
    case os::Kind::MacOS: return "macos";
    case os::Kind::Windows: return "windows";
    case os::Kind::Other: return "linux";
  }
  return "linux";
}

DeviceIdentity load_device_identity(const std::filesystem::path& data_directory) {
  const std::filesystem::path file = data_directory / DEVICE_FILE;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return create_device(file);
  return read_device(file);
}
