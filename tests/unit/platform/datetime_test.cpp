// Times as the run's records write and read them.
#include <gtest/gtest.h>

#include "platform/datetime/local_time.h"
#include "platform/datetime/utc_time.h"

namespace tarnwick::platform::datetime {
namespace {

// The round trip uses midnight of 29 February 2024, so it also has to get the leap day right.
TEST(UtcTimeTest, TextAndBackForTheWritersFormOnly) {
  EXPECT_EQ(UtcTimeText(100), "1970-01-01T00:01:40Z");
  EXPECT_EQ(ParseUtcTime(UtcTimeText(1709164800)).value_or(-1), 1709164800);
  EXPECT_EQ(Timestamp14(0).size(), 14u);
}

TEST(ParseUtcTimeTest, TakesOnlyTheWritersForm) {
  // A refused text turns into -1 here, so it shows up as an unequal number.
  EXPECT_EQ(ParseUtcTime("1970-01-01T00:01:40Z").value_or(-1), 100);
  EXPECT_EQ(ParseUtcTime("2024-02-29T00:00:00Z").value_or(-1), 1709164800);
  // Single departures from the form: no "Z", an offset, a one-digit month, a day 2023 lacks, hour
  // 24, month 13.
  for (const char* bad :
       {"", "1970-01-01T00:01:40", "1970-01-01T00:01:40+00:00", "1970-1-01T00:01:40Z", "2023-02-29T00:00:00Z",
        "1970-01-01T24:00:00Z", "1970-13-01T00:00:00Z", "x970-01-01T00:00:00Z"})
    EXPECT_FALSE(ParseUtcTime(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarnwick::platform::datetime
