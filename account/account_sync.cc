/*
 * Builds a manifest of this computer's repositories, compares it with the manifests held by the
 * account service, then uploads it. The steps run in that order and an exception ends the sync, so
 * a failed download or comparison means nothing is uploaded.
 */
#include "account/account_sync.h"

#include <chrono>
#include <string>

#include "account/account_error.h"
#include "account/account_token.h"
#include "account/repository_manifest.h"

Json sync_repositories(AccountSession& session, const AccountClient& client,
                       const std::vector<LocalRepository>& repositories) {
  const Json account = session.status();
  // status() reports a refused token as signed out instead of throwing, so that case ends here as
  // well, with 401.
  if (!account.value("logged_in", false)) throw AccountSyncError("请先登录 Corvane 账号", "AUTH_REQUIRED", 401);
  const RepositoryRecords records = build_repository_records(repositories);
  const DeviceIdentity& device = session.device();
  Json manifest = Json::object();
  manifest["schema_version"] = MANIFEST_SCHEMA_VERSION;
  manifest["device_id"] = device.device_id;
  manifest["device_name"] = device.device_name;
  manifest["platform"] = device.platform;
  manifest["synced_at"] = static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  manifest["repositories"] = records.records;

  const std::string token = account_token::load();
  const Json data = client.request(std::string("/api/cloud-data?product=") + PRODUCT, "GET", std::nullopt, token);
  Json items = Json::array();
  // A missing "items" means no manifests yet and compares against an empty list; an "items" of
  // another type, null included, is an error.
  if (const auto it = data.find("items"); it != data.end()) items = *it;
  if (!items.is_array()) throw AccountSyncError("账号服务返回的仓库资料无法识别", "INVALID_RESPONSE");
  Json report = compare_manifests(manifest, items);

  Json upload = Json::object();
  upload["product"] = PRODUCT;
  // Built from the device id, so repeated syncs from one computer use the same key: id-1 gives
  // "device:id-1".
  upload["key"] = "device:" + device.device_id;
  upload["value"] = manifest;
  client.request("/api/cloud-data", "POST", upload, token);
  // Added after the upload, so the report is returned only when the service has accepted the
  // manifest.
  report["skipped_without_remote"] = records.skipped_without_remote;
  report["uploaded_count"] = records.records.size();
  return report;
}
