// The main screen's session figures as text: the tunnel's age and the data moved through it,
// at each boundary where the form changes.
#include "appcore/presentation/screen/main/main_screen_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace velmora {
namespace {

using std::chrono::seconds;

// Binary steps: the cases expect 1024 bytes to read "1.0 KB", so each unit is 1024 of the one
// below, though labelled KB, MB and GB.
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;

// Worked boundaries: 99*1024+972 = 102348 bytes is 99.95 KB and shows "99.9 KB"; 99*1024+1000 =
// 102376 is 99.98 KB, rounds to 100 and from there drops the tenth; kMiB-1 is 1023.999 KB, rounds
// to 1024 and moves up to "1.0 MB"; uint64 max is just under 16 EiB, so "16.0 EB".
TEST(MainScreenTextsTest, SessionDurationAndDataAmounts) {
  // Each `got` is computed while the array is built, so every formatter call runs before any
  // comparison; `what` names the case in a failure message.
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"no time yet", sessionDuration(seconds(0)), "00:00:00"},
      {"last second of the first minute", sessionDuration(seconds(59)), "00:00:59"},
      {"one minute", sessionDuration(seconds(60)), "00:01:00"},
      {"one hour", sessionDuration(seconds(3600)), "01:00:00"},
      {"last second of the first day", sessionDuration(seconds(86399)), "23:59:59"},
      {"one day", sessionDuration(seconds(86400)), "1d 00:00:00"},
      {"a day and more", sessionDuration(seconds(86400 + 2 * 3600 + 3 * 60 + 4)), "1d 02:03:04"},
      {"many days", sessionDuration(seconds(123 * 86400 + 59)), "123d 00:00:59"},
      {"clock went back", sessionDuration(seconds(-5)), "00:00:00"},
      {"duration for a screen reader", sessionDurationDescription(seconds(754)),
       "Connected for 00:12:34"},

      {"nothing moved", byteAmount(0), "0 B"},
      {"one byte", byteAmount(1), "1 B"},
      {"largest byte count", byteAmount(1023), "1023 B"},
      {"one KB", byteAmount(kKiB), "1.0 KB"},
      {"KB with a tenth", byteAmount(1536), "1.5 KB"},
      {"just below 100 KB", byteAmount(99 * kKiB + 972), "99.9 KB"},
      {"rounds up to 100 KB: whole units", byteAmount(99 * kKiB + 1000), "100 KB"},
      {"whole KB", byteAmount(512 * kKiB), "512 KB"},
      {"largest whole KB", byteAmount(1023 * kKiB + 500), "1023 KB"},
      {"rounds to 1024 KB: the next unit", byteAmount(kMiB - 1), "1.0 MB"},
      {"one MB", byteAmount(kMiB), "1.0 MB"},
      {"MB with a tenth", byteAmount(12 * kMiB + 400 * kKiB), "12.4 MB"},
      {"whole MB", byteAmount(512 * kMiB), "512 MB"},
      {"just below one GB", byteAmount(kGiB - 1), "1.0 GB"},
      {"one GB", byteAmount(kGiB), "1.0 GB"},
      {"GB with a tenth", byteAmount(kGiB * 5 / 2), "2.5 GB"},
      {"one TB", byteAmount(kGiB * 1024), "1.0 TB"},
      {"largest count", byteAmount(std::numeric_limits<uint64_t>::max()), "16.0 EB"},

      {"traffic, received first", sessionTraffic(12 * kMiB + 400 * kKiB, kMiB + 100 * kKiB),
       "\u2193 12.4 MB  \u2191 1.1 MB"},
      {"no traffic yet", sessionTraffic(0, 0), "\u2193 0 B  \u2191 0 B"},
      {"traffic for a screen reader",
       sessionTrafficDescription(12 * kMiB + 400 * kKiB, kMiB + 100 * kKiB),
       "Received 12.4 MB, sent 1.1 MB"},
  };
  // EXPECT_EQ rather than ASSERT_EQ keeps the loop going, so one run reports every failing case,
  // each tagged with its `what`.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
  }
}

}  // namespace
}  // namespace velmora
