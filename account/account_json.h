// JSON that comes from outside the program to the account feature: the device file and the
// service's answers are read by one rule.
#pragma once

#include <optional>
#include <string>

#include "base/json_file.h"

// Parses UTF-8 JSON with its nesting bounded; on failure fills `error` and returns nullopt.
std::optional<Json> parse_utf8_json(const std::string& body, std::string* error);
