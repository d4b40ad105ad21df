// GET /api/app-version (the installed release) and GET /api/update-check (the website's).
#pragma once

#include <filesystem>
#include <string>

#include "http/router.h"

// Both read release.json in `resource_directory` on every call; the update check also fetches
// `remote_release_url` on every call.
void add_app_version_routes(RouteTable& routes, const std::filesystem::path& resource_directory,
                            const std::string& remote_release_url);
