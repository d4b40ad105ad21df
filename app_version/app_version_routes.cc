/*
 * Registers the two version endpoints, one answering from the installed release record and one
 * from the update check. Both handlers turn ReleaseInfoError into a logged error reply; other
 * exceptions leave the handler.
 */
#include "app_version/app_version_routes.h"

#include "app_version/release_info.h"
#include "app_version/update_check.h"
#include "base/log.h"

namespace {

// These are the service's own endpoints: their lines carry the service's component name.
constexpr logging::Logger LOG{"app"};

}  // namespace

void add_app_version_routes(RouteTable& routes, const std::filesystem::path& resource_directory,
                            const std::string& remote_release_url) {
  // The folder is captured by value because the handler runs after this function has returned,
  // when the caller's object may be gone.
  routes.add("GET", "/api/app-version", "app_version", [resource_directory](const HttpRequest&) {
    try {
      const Json local = load_local_release(resource_directory);
      Json reply = Json::object();
      // Only these two fields are copied, so anything else in release.json stays out of the reply.
      reply["version"] = local.at("version");
      reply["download_page"] = local.at("download_page");
      return HttpReply::json(reply);
    } catch (const ReleaseInfoError& e) {
      LOG.error(std::string("读取应用版本失败：") + e.what());
      return HttpReply::error(500, e.what());
    }
  });

  routes.add("GET", "/api/update-check", "update_check", [resource_directory, remote_release_url](const HttpRequest&) {
    try {
      return HttpReply::json(check_for_update(resource_directory, remote_release_url));
    } catch (const ReleaseInfoError& e) {
      LOG.warning(std::string("自动检查新版本失败：") + e.what());
      return HttpReply::error(503, e.what());
    }
  });
}
