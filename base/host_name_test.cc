#include "base/host_name.h"

#include <gtest/gtest.h>

#include "base/text.h"

// The name crosses from the system's encoding whole: no terminator kept, nothing cut.
TEST(HostName, IsTheSystemsNameInUtf8) {
  const std::string name = os::host_name();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_TRUE(text::is_valid_utf8(name));
}
