/*
 * Builds the components once, in the constructor, then registers the route groups, which get the
 * service itself, single stores, or a context of callbacks. Those callbacks capture `this`, so the
 * Service must stay where it is and outlive every handler. Settings are asked of the store on each
 * call, so a git run uses the proxy current at that moment. Workspaces are snapshots of one
 * settings record, and the shared one is kept until the store hands out another record.
 */
#include "app/service.h"

#include <filesystem>

#include "account/account_routes.h"
#include "account/device_identity.h"
#include "repo/repo_ids.h"
#include "repo/repo_routes.h"
#include "repo/repo_json.h"
#include "repo/status.h"
#include "base/parallel.h"
#include "base/utf8_path.h"
#include "app_version/app_version_routes.h"
#include "metadata/metadata_routes.h"

namespace {

// What the account feature needs of a listed repository.
LocalRepository account_view(const RepositoryEntry& entry) {
  // Filled by position: the order must follow LocalRepository's members, and two swapped members
  // of the same type would still compile. is_git goes along because nothing is filtered out here.
  return LocalRepository{entry.name,
                         entry.relative_path,
                         entry.path,
                         entry.is_git,
                         entry.remote_url,
                         entry.remote_repo_name,
                         entry.project.stage,
                         entry.project.description};
}

}  // namespace

// home_directory is copied, not moved, because load_settings reads it from the options again
// further down. Members are destroyed in reverse order of declaration, so routes_ goes first,
// while the components its handlers refer to still exist.
Service::Service(ServiceOptions options)
    : resource_directory_(std::move(options.resource_directory)),
      data_directory_(std::move(options.data_directory)),
      home_directory_(options.home_directory) {
  const std::filesystem::path resources = paths::from_utf8(resource_directory_);
  page_ = std::make_unique<PageTemplate>(resources / "templates" / "index.html");
  default_scan_root_ = std::move(options.default_scan_root);
  settings_file_ = paths::to_utf8(paths::from_utf8(data_directory_) / SETTINGS_FILE);
  metadata_ = std::make_unique<ProjectMetadataStore>(paths::from_utf8(data_directory_) / ".tessary-projects.json");
  account_client_ = std::make_unique<AccountClient>(AccountServiceSettings{
      options.account_api_base, options.account_ca_bundle, options.account_request_timeout});
  // The session is given the client by reference, so the client is built first and must be
  // destroyed after it.
  account_session_ =
      std::make_unique<AccountSession>(*account_client_, load_device_identity(paths::from_utf8(data_directory_)));
  preferences_ = std::make_unique<PagePreferences>(paths::from_utf8(data_directory_) / PAGE_PREFERENCES_FILE);
  git_executable_ = std::move(options.git_executable);
  // Reads the member, not the option: a moved-from optional still says it has a value, but its
  // text is no longer dependable.
  system_git_proxy_ = read_system_git_proxy(git_executable_);
  // Needs settings_file_ and default_scan_root_, both set above.
  settings_ = std::make_unique<SettingsStore>(data_directory_,
                                              load_settings(settings_file_, default_scan_root_, resource_directory_,
                                                                options.home_directory));

  add_page_routes(routes_, *this);
  add_config_routes(routes_, *this);
  add_preferences_routes(routes_, *preferences_);
  add_app_version_routes(routes_, resources, options.remote_release_url);
  // A local of the constructor: a handler must hold copies of what it uses from it. Whether git
  // exists is fixed here, while workspace and fetch interval are looked up at each call.
  const RepoRouteContext repo_context{[this] { return shared_workspace(); }, git_executable_.has_value(),
                                      metadata_.get(), [this] { return settings()->auto_fetch_minutes; },
                                      [this](const std::string& repo_path, const std::vector<std::string>& args,
                                             size_t max_output_bytes) {
                                        // Hides the constructor's parameter of the same name.
                                        // Unlike run_git, this runner lets the caller set the
                                        // output limit.
                                        GitCommandOptions options;
                                        options.max_output_bytes = max_output_bytes;
                                        options.keep_output_bytes = true;
                                        return run_git_command(git_executable_, repo_path, args,
                                                               settings_->current()->git_proxy, options);
                                      },
                                      options.trash_directory};
  add_repository_list_routes(routes_, repo_context);
  add_diff_routes(routes_, repo_context);
  add_change_routes(routes_, repo_context);
  add_conflict_routes(routes_, repo_context);
  add_ai_routes(routes_, *this);
  add_remote_routes(routes_, repo_context);
  add_branch_routes(routes_, repo_context);
  add_fetch_routes(routes_, repo_context);
  add_history_route(routes_, repo_context);
  add_undo_routes(routes_, repo_context);
  add_stash_routes(routes_, repo_context);
  add_static_routes(routes_, *this);
  add_project_metadata_routes(routes_, *metadata_,
                              [this](const std::string& repo_id) { return resolve_repo(workspace(), repo_id); });
  add_account_routes(routes_, *account_session_, *account_client_, *metadata_, [this] {
    std::vector<LocalRepository> repositories;
    // Scans again on each call, with the settings of that moment.
    for (const RepositoryEntry& entry : list_scan_entries(workspace(), *metadata_, default_worker_count())) {
      repositories.push_back(account_view(entry));
    }
    return repositories;
  });
}

GitResult Service::run_git(const std::string& repo_path, const std::vector<std::string>& args) const {
  return run_git_command(git_executable_, repo_path, args, settings_->current()->git_proxy);
}

// The runner must not outlive the Service. A Workspace keeps the git_proxy of its snapshot, but
// its runner passes the proxy current when each command starts.
RunGit Service::git_runner() const {
  return [this](const std::string& repo_path, const std::vector<std::string>& args) { return run_git(repo_path, args); };
}

Workspace Service::workspace() const { return workspace(*settings_->current()); }

Workspace Service::workspace(const SettingsRecord& settings) const {
  return Workspace{settings.scan_root, settings.ignored_patterns, git_runner(), settings.git_proxy};
}

std::shared_ptr<const Workspace> Service::shared_workspace() const {
  std::shared_ptr<const SettingsRecord> settings = settings_->current();
  std::lock_guard lock(shared_workspace_mutex_);
  // Compares addresses, not contents: an equal record at a new address gives a new Workspace.
  // Holding the old record here keeps its address from being reused, which could otherwise pass
  // for a match.
  if (shared_workspace_settings_ != settings) {
    // Built before the record is remembered, so if this throws, the cached pair still belongs
    // together. Earlier callers keep their own Workspace alive.
    shared_workspace_ = std::make_shared<const Workspace>(workspace(*settings));
    shared_workspace_settings_ = std::move(settings);
  }
  return shared_workspace_;
}
