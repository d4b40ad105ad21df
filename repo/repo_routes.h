// The repository endpoints, and the little they need of the service that hosts them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/router.h"
#include "repo/workspace.h"

class ProjectMetadataStore;

struct RepoRouteContext {
  // One settings snapshot for a whole request. The same pointer for as long as the settings stay
  // the same, so that scans can tell whether they read the same settings.
  std::function<std::shared_ptr<const Workspace>()> workspace;
  bool git_found = false;  // a git executable was located at start-up
  ProjectMetadataStore* metadata = nullptr;
  std::function<int()> auto_fetch_minutes;  // the setting, read at each call
  RunGitBytes read_git_bytes{};  // the runner for a file's stored bytes, with the request's settings
  std::string trash_folder{};    // the user's trash; "" where there is none
};

// The list, and the list line by line as it is made; the two share their scans.
void add_repository_list_routes(RouteTable& routes, const RepoRouteContext& context);
void add_diff_routes(RouteTable& routes, const RepoRouteContext& context);
void add_change_routes(RouteTable& routes, const RepoRouteContext& context);  // stage, commit, merge/continue, operation/abort
// conflict/local, conflict/incoming, conflict/resolved, operation/message, operation/continue
void add_conflict_routes(RouteTable& routes, const RepoRouteContext& context);
void add_remote_routes(RouteTable& routes, const RepoRouteContext& context);  // push, pull
void add_branch_routes(RouteTable& routes, const RepoRouteContext& context);  // branches: list, switch, create, publish
void add_fetch_routes(RouteTable& routes, const RepoRouteContext& context);   // fetch, fetch-all, auto-fetch, pull-all
void add_history_route(RouteTable& routes, const RepoRouteContext& context);
void add_undo_routes(RouteTable& routes, const RepoRouteContext& context);   // unstage, discard, last-commit, amend
void add_stash_routes(RouteTable& routes, const RepoRouteContext& context);  // stashes, stash, stash/apply, pop, drop
