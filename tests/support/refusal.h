// What a rule says when it refuses a value, for tests of the rules that check settings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/user_error.h"
#include "http/frame.h"

namespace testing_support {

// Runs `fn` and returns the message of the refusal it throws, or "" when the value was accepted.
// A refused value is always the caller's mistake: the status must be 400.
template <class Fn>
std::string refusal(Fn fn) {
  try {
    fn();
  } catch (const UserError& e) {
    EXPECT_EQ(reply_status(e), 400) << e.what();
    return e.what();
  }
  return "";
}

}  // namespace testing_support
