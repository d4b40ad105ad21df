// The service: every component built once at start-up, in order, and the route table that
// exposes them. Handlers receive what they need from it; components below never see it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/account_client.h"
#include "account/account_session.h"
#include "app/page.h"
#include "app/page_preferences.h"
#include "http/router.h"
#include "app/settings_store.h"
#include "repo/workspace.h"
#include "metadata/repository_metadata.h"

// What start-up gathers once, from the environment and the system, and hands to the service.
// Nothing below start-up reads the environment on its own.
struct ServiceOptions {
  std::string resource_directory;  // templates/, static/, release.json
  std::string data_directory;      // settings, project metadata
  std::string home_directory;      // what a leading "~" of a folder name stands for
  std::string trash_directory;     // the user's trash (base/trash.h); "" where there is none
  std::string default_scan_root;
  std::optional<std::string> git_executable;  // located on the search path; nullopt: no git
  std::string remote_release_url;             // the maker's release.json, asked by the update check
  std::string account_api_base;               // the account service, trailing "/" removed
  std::string account_ca_bundle;              // the only authorities trusted for the account service
  // Per wait for the account service; tests shorten it.
  std::chrono::milliseconds account_request_timeout{std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)};
};

class Service {
 public:
  // Builds the service in the start-up order. Throws (ProjectMetadataError and the like) when a
  // step fails; nothing is left half-started.
  explicit Service(ServiceOptions options);

  const RouteTable& routes() const { return routes_; }

  const std::string& resource_directory() const { return resource_directory_; }
  const std::string& default_scan_root() const { return default_scan_root_; }
  const std::optional<std::string>& git_executable() const { return git_executable_; }
  const std::string& system_git_proxy() const { return system_git_proxy_; }
  const std::string& home_directory() const { return home_directory_; }

  std::shared_ptr<const SettingsRecord> settings() const { return settings_->current(); }
  SettingsStore& settings_store() { return *settings_; }
  ProjectMetadataStore& metadata() { return *metadata_; }
  PageTemplate& page() { return *page_; }

  // The runner bound to the located git and to the proxy of the settings current at each call.
  GitResult run_git(const std::string& repo_path, const std::vector<std::string>& args) const;
  RunGit git_runner() const;
  // One settings snapshot for a whole request.
  Workspace workspace() const;
  Workspace workspace(const SettingsRecord& settings) const;
  // The same, shared: one value per settings record, so that two snapshots of the same settings
  // are the same pointer.
  std::shared_ptr<const Workspace> shared_workspace() const;

 private:
  std::string resource_directory_;
  std::string data_directory_;
  std::string home_directory_;
  std::unique_ptr<PageTemplate> page_;
  std::string default_scan_root_;
  std::string settings_file_;
  std::unique_ptr<ProjectMetadataStore> metadata_;
  std::unique_ptr<AccountClient> account_client_;
  std::unique_ptr<AccountSession> account_session_;
  std::unique_ptr<PagePreferences> preferences_;
  std::optional<std::string> git_executable_;
  std::string system_git_proxy_;
  std::unique_ptr<SettingsStore> settings_;
  mutable std::mutex shared_workspace_mutex_;
  mutable std::shared_ptr<const SettingsRecord> shared_workspace_settings_;
  mutable std::shared_ptr<const Workspace> shared_workspace_;
  RouteTable routes_;
};

// The service's own route groups, each in its own file.
void add_page_routes(RouteTable& routes, Service& service);
void add_config_routes(RouteTable& routes, Service& service);  // read, save, clear the AI key, test a connection
void add_preferences_routes(RouteTable& routes, PagePreferences& preferences);  // what the page remembers
void add_ai_routes(RouteTable& routes, Service& service);  // ai-preview, generate-commit-message
void add_static_routes(RouteTable& routes, Service& service);
