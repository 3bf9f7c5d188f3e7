// The search command's output form.
#include <gtest/gtest.h>

#include "app/searchcli.h"

TEST(SearchOutput, JsonStringsEscapeQuotesBackslashesControlsAndBadBytes) {
    EXPECT_EQ(jsonString("a\"b\\c\n\x01 ü \xff"), "\"a\\\"b\\\\c\\u000a\\u0001 ü \xEF\xBF\xBD\"");
}
