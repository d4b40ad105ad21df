// The Secret Service as `secret-tool` reads it, by the two attributes.
#include <gtest/gtest.h>

#include <chrono>

#include "base/process.h"
#include "secure_store/lookup_as_other_program.h"

std::string lookup_as_other_program(const std::string& service, const std::string& account) {
  const process::Result result =
      process::run("/usr/bin/secret-tool", {"lookup", "service", service, "account", account}, "",
                   std::chrono::seconds(10));
  EXPECT_TRUE(result.started) << result.failure;
  return result.out;
}
