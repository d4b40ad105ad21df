// What this computer publishes about its repositories, and its comparison with what the user's
// other computers published. A repository is known across computers by a key made from its
// remote address alone: host, port and path, whatever the protocol or the folder.
#pragma once

#include <string>
#include <vector>

#include "account/local_repository.h"
#include "base/json_file.h"

inline constexpr int MANIFEST_SCHEMA_VERSION = 1;

// The remote address without credentials, query or fragment, with a lower-case scheme and host
// and without a final ".git"; empty when the address is not one another computer could reach.
std::string sanitize_remote_url(const std::string& value);
// "host[:port]/path", or empty.
std::string repository_key(const std::string& remote_url);

// The repositories with each group of working trees sharing one Git folder (a repository and its
// linked worktrees) reduced to one: in the place of the group's first entry, with the values of
// its main working tree when that is listed. Entries that are no readable Git repository are kept.
std::vector<LocalRepository> one_entry_per_repository(const std::vector<LocalRepository>& repositories);

struct RepositoryRecords {
  Json records = Json::array();  // sorted by key
  long long skipped_without_remote = 0;
};

// The records of the Git repositories that have a usable remote. Throws AccountSyncError
// "DUPLICATE_REMOTE" (400) naming both folders for two repositories with one key. A linked
// worktree counts as its repository, not as another.
RepositoryRecords build_repository_records(const std::vector<LocalRepository>& repositories);

// `label` is "本机" or "云端"; throws AccountSyncError at the first fault.
void validate_manifest(const Json& manifest, const std::string& label);
bool same_repository_info(const Json& left, const Json& right);
// {device, devices, summary, diff}. Throws AccountSyncError ("CLOUD_DATA_INVALID" and the
// checks of validate_manifest).
Json compare_manifests(const Json& local_manifest, const Json& remote_items);
