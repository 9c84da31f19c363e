// The exit status a test program gives ctest.  A GTEST_SKIP (no root, no tun device, a missing
// sample file) passes in gtest's own count, so a program whose tests were all skipped would
// show as passed; instead a run without failures in which any test was skipped exits with
// kSkippedExitCode, which velmora_add_test registers as the tests' SKIP_RETURN_CODE.  ctest
// then lists the program as skipped, and scripts/test names the skipped tests with reasons.
#pragma once

#include <gtest/gtest.h>

namespace velmora::test {

inline constexpr int kSkippedExitCode = 77;

// `status` is what RUN_ALL_TESTS() returned.
inline int exitStatusWithSkips(int status) {
  if (status != 0) return status;
  return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? kSkippedExitCode : 0;
}

}  // namespace velmora::test
