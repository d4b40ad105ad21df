// What the AI client's tests share: a checked connection to an address, and the AiFeatureError a
// call must end with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ai/ai_service.h"
#include "http/frame.h"

namespace ai_service_testing {

inline ValidatedAiConnection connection(const std::string& base_url, const std::string& protocol = "chat",
                                 const std::string& provider = "custom", const std::string& model = "m-1") {
  return normalize_ai_config(
      Json{{"provider_type", provider}, {"base_url", base_url}, {"protocol", protocol}, {"model", model}});
}

// Runs `call` and returns the AiFeatureError it must throw.
inline AiFeatureError failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AiFeatureError& e) {
    return e;
  }
  ADD_FAILURE() << "no AiFeatureError";
  return AiFeatureError("", ErrorKind::internal, "");
}

inline void expect_failure(const std::function<void()>& call, const std::string& message, int status,
                    const std::string& code) {
  const AiFeatureError e = failure_of(call);
  EXPECT_EQ(e.what(), message);
  EXPECT_EQ(reply_status(e), status);
  EXPECT_EQ(e.code, code);
}

}  // namespace ai_service_testing
