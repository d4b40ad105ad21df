#include "metadata/metadata_routes.h"

#include <utility>

#include "http/request_body.h"

void add_project_metadata_routes(RouteTable& routes, ProjectMetadataStore& store,
                                 std::function<std::optional<std::string>(const std::string& repo_id)> resolve_repo) {
  routes.add("GET", "/api/project-stages", "get_project_stages", [&store](const HttpRequest&) {
    Json reply = Json::object();
    reply["stages"] = store.list_stages();
    return HttpReply::json(reply);
  });

  routes.add("POST", "/api/project-stages", "replace_project_stages", [&store](const HttpRequest& request) {
    // A missing `stages` is null, which the store refuses like any other non-list.
    const Json result = store.replace_stages(RequestBody(request).member("stages"));
    Json reply = Json::object();
    reply["success"] = true;
    reply["stages"] = result.at("stages");
    reply["cleared_repositories"] = result.at("cleared_repositories");
    return HttpReply::json(reply);
  });

  routes.add_repo("POST", "/metadata", "update_project_metadata",
                  [&store, resolve_repo = std::move(resolve_repo)](const HttpRequest& request) {
    // The repository is checked before the body is even read.
    const std::optional<std::string> folder = resolve_repo(request.repo_id);
    if (!folder) return HttpReply::error(404, "找不到 Git 仓库");
    const RequestBody body(request);
    // Left out is empty; any other value goes to the store's rules, which name what is wrong.
    static const Json EMPTY_TEXT = "";
    const Json fields =
        store.update(*folder, body.member_or("stage", EMPTY_TEXT), body.member_or("description", EMPTY_TEXT));
    Json reply = Json::object();
    reply["success"] = true;
    for (const auto& [name, value] : fields.items()) reply[name] = value;
    return HttpReply::json(reply);
  });
}
