// The library's last error text.
#include "Global.h"

#include <gtest/gtest.h>

namespace {

TEST(LastError, StartsEmptyAndShowsTheCurrentText) {
  EXPECT_STREQ("", GetLastErrorMsg());
  g_sLastErrorMessage = "disk full";
  EXPECT_STREQ("disk full", GetLastErrorMsg());
  // The returned pointer is the global string's own c_str() buffer, not a copy. Clearing the
  // string afterwards leaves the global empty again.
  EXPECT_EQ(g_sLastErrorMessage.c_str(), GetLastErrorMsg());
  g_sLastErrorMessage.clear();
  EXPECT_STREQ("", GetLastErrorMsg());
}

}  // namespace
