// Cross-device sync: this computer's manifest published to the account service and compared with
// the manifests of the user's other computers.
#pragma once

#include <vector>

#include "account/account_client.h"
#include "account/account_session.h"
#include "account/local_repository.h"
#include "base/json_file.h"

inline constexpr const char* PRODUCT = "tessary";

// Requires a signed-in account (else AccountSyncError "AUTH_REQUIRED", 401). Reads the other
// devices' manifests, compares them with the one built from `repositories`, then uploads it.
// Returns the comparison with `skipped_without_remote` and `uploaded_count`.
Json sync_repositories(AccountSession& session, const AccountClient& client,
                       const std::vector<LocalRepository>& repositories);
