// The stash of one repository: its list, putting every change aside, and applying, popping or
// dropping one entry.
#include "repo/repo_route.h"
#include "repo/repo_routes.h"
#include "git/stash.h"
#include "http/request_body.h"

namespace {

// The page sends "index" and "commit" back to name this entry when it asks for a step.
Json to_json(const StashEntry& entry) {
  Json json = Json::object();
  json["index"] = entry.index;
  json["commit"] = entry.commit;
  json["time"] = entry.time;
  json["branch"] = entry.branch;
  json["message"] = entry.message;
  return json;
}

// The entry a request names: its place in the list and the commit the page saw there.
HttpReply step_reply(const RepoRequest& repo, StashStep step) {
  const RequestBody body(repo.http);
  const Json& index = body.member("index");
  // The type is tested before the value is read as a number. The upper bound also keeps the later
  // conversion to int in range: 1000000 passes, while -1 and 1000001 are refused.
  if (!index.is_number_integer() || index.get<long long>() < 0 || index.get<long long>() > 1'000'000) {
    throw UndoError("贮藏编号无效");
  }
  const std::string commit = body.text("commit", UndoError("贮藏编号无效"));
  Json reply = Json::object();
  reply["success"] = true;
  // The index alone could name another entry by now, since Git renumbers the list: stash@{0}
  // becomes stash@{1} once something else is stashed. The commit says which entry the page meant.
  reply["message"] = stash_step(repo.path, index.get<int>(), commit, step, repo.workspace.run_git);
  return HttpReply::json(reply);
}

}  // namespace

void add_stash_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "GET", "/stashes", "stashes", [](const RepoRequest& repo) {
    Json entries = Json::array();
    // With nothing stashed the reply still holds "stashes", as an empty array.
    for (const StashEntry& entry : list_stashes(repo.path, repo.workspace.run_git)) entries.push_back(to_json(entry));
    return HttpReply::json(Json{{"stashes", std::move(entries)}});
  });
  add_repo_route(routes, context, "POST", "/stash", "stash", [](const RepoRequest& repo) {
    // The message is optional and defaults to the empty string; the error is for a value that is
    // not text.
    const std::string message = RequestBody(repo.http).text_or("message", "", UndoError("贮藏说明必须是文本"));
    // Runs before the reply is built, so an exception from it leaves no success message behind.
    stash_changes(repo.path, message, repo.workspace.run_git);
    Json reply = Json::object();
    reply["success"] = true;
    reply["message"] = "已贮藏全部改动";
    return HttpReply::json(reply);
  });
  // Apply, pop and drop share the checks and the reply of step_reply and differ only in the step
  // they pass.
  add_repo_route(routes, context, "POST", "/stash/apply", "stash_apply",
                 [](const RepoRequest& repo) { return step_reply(repo, StashStep::apply); });
  add_repo_route(routes, context, "POST", "/stash/pop", "stash_pop",
                 [](const RepoRequest& repo) { return step_reply(repo, StashStep::pop); });
  add_repo_route(routes, context, "POST", "/stash/drop", "stash_drop",
                 [](const RepoRequest& repo) { return step_reply(repo, StashStep::drop); });
}
