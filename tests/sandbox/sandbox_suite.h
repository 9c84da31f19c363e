// A test suite sharing one sandbox service (without OpenVPN) between its tests; each test
// starts from the seeded state with an empty request record.
#pragma once

#include <gtest/gtest.h>

#include "tests/sandbox/sandbox_fixture.h"

namespace velmora::test {

class SandboxSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SandboxOptions options;
    options.openVpn = false;
    sandbox_ = new SandboxFixture(options);
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    sandbox_->reset();
    sandbox_->clearRequests();
  }

  static inline SandboxFixture* sandbox_ = nullptr;
};

}  // namespace velmora::test
