// The account endpoints: status, sign-in and its browser callback, sign-out, sync, and applying
// values chosen from the other computers to this computer's repositories.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "account/account_sync.h"
#include "http/router.h"
#include "metadata/repository_metadata.h"

inline constexpr logging::Logger ACCOUNT_ROUTES_LOG{"account_routes"};

// The repository list of the scan root, as JSON entries (a full scan at each call).
using ListScanEntries = std::function<Json()>;

// Local paths of the Git repositories by their key, in list order; entries without a key left out.
std::map<std::string, std::vector<std::string>> build_repository_paths(const Json& entries);

void add_account_routes(RouteTable& routes, DesktopAccountManager& manager, ProjectMetadataStore& metadata,
                        ListScanEntries list_scan_entries);
