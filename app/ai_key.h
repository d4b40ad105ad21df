// The one stored AI key and the connection it belongs to: it counts for a connection only while
// the settings' ai_key_binding equals that connection's binding, and a local host needs none.
#pragma once

#include <string>

#include "app/settings.h"

// The key for `settings.ai`, taken from the same settings set the caller then uses: empty when
// the connection needs no key or the stored key is bound to another connection, else the stored
// key (empty when none). A store failure reaches the caller as SecureStorageError.
std::string current_ai_key(const SettingsRecord& settings);

// The key to test `connection` with: the typed key trimmed when not blank, else the stored key
// when it is bound to `connection`. Fails with AiFeatureError (400) or SecureStorageError.
std::string resolve_test_key(const ValidatedAiConnection& connection, const std::string& typed_key,
                             const SettingsRecord& settings);
