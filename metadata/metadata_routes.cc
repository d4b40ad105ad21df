#include "metadata/metadata_routes.h"

#include <utility>

namespace {

const Json& member_or_empty_text(const Json& body, const char* name) {
  static const Json EMPTY_TEXT = "";
  const auto it = body.find(name);
  return it == body.end() ? EMPTY_TEXT : *it;
}

}  // namespace

void add_project_metadata_routes(RouteTable& routes, ProjectMetadataStore& store,
                                 std::function<std::optional<std::string>(const std::string& repo_id)> resolve_repo) {
  routes.add("GET", "/api/project-stages", "get_project_stages", [&store](const HttpRequest&) {
    Json reply = Json::object();
    reply["stages"] = store.list_stages();
    return HttpReply::json(reply);
  });

  routes.add("POST", "/api/project-stages", "replace_project_stages", [&store](const HttpRequest& request) {
    const Json body = read_json_body(request);
    // A missing `stages` is null, which the store refuses like any other non-list.
    static const Json ABSENT;
    const auto stages = body.find("stages");
    const Json result = store.replace_stages(stages == body.end() ? ABSENT : *stages);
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
    const Json body = read_json_body(request);
    const Json fields =
        store.update(*folder, member_or_empty_text(body, "stage"), member_or_empty_text(body, "description"));
    Json reply = Json::object();
    reply["success"] = true;
    for (const auto& [name, value] : fields.items()) reply[name] = value;
    return HttpReply::json(reply);
  });
}
