// The account endpoints: status, sign-in and its browser callback, sign-out, sync, and applying
// values chosen from the other computers to this computer's repositories.
#pragma once

#include "account/account_client.h"
#include "account/account_session.h"
#include "account/local_repository.h"
#include "base/log.h"
#include "http/router.h"
#include "metadata/repository_metadata.h"

inline constexpr logging::Logger ACCOUNT_ROUTES_LOG{"account_routes"};

void add_account_routes(RouteTable& routes, AccountSession& session, const AccountClient& client,
                        ProjectMetadataStore& metadata, ListLocalRepositories list_repositories);
