/*
 * Checks that escaping changes five characters and leaves other bytes alone.
 */
#include "base/html.h"

#include <gtest/gtest.h>

TEST(Html, EscapesTheFiveSpecialCharactersAndNothingElse) {
  EXPECT_EQ(html::escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  // The ampersand of an existing reference is escaped again.
  EXPECT_EQ(html::escape("/home/林/项目 #1; &amp;"), "/home/林/项目 #1; &amp;amp;");
  EXPECT_EQ(html::escape(""), "");
}
