// Likely secrets in a change text, found before it leaves the computer: private key blocks,
// well-known token shapes of cloud and API services, passwords in addresses, chosen passwords
// assigned to names such as password, and long random-looking values assigned to names such as
// secret, token or api_key. Addresses, paths, names made of words, references and placeholders
// are not secrets: a warning that fires on them teaches users to click through it. A finding
// names the file, the line and the kind, never the value: it goes to the page, and the page is
// no place for the secret either.
//
// Every line that would be sent is looked at, removed ones included (they are sent too). The
// line number is the file's own: of the new version for added and unchanged lines, of the old
// version for removed ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_diff.h"

struct SecretFinding {
  std::string path;
  size_t line = 0;
  std::string kind;  // "private_key", "aws_access_key", "github_token", …, "url_password", "secret_assignment"
  bool operator==(const SecretFinding&) const = default;
};

std::vector<SecretFinding> find_likely_secrets(const AiDiff& diff);

// The kinds found on one line of content; for tests and for the scan itself.
std::vector<std::string> secret_kinds_in_line(std::string_view line);
