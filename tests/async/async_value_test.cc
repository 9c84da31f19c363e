// AsyncValue keeps the previous data while reloading and after a failure.
#include "appcore/platform/async/async_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora {
namespace {

// The loading state built with withPrevious still exposes the earlier data, and so does a later
// error built from it.
TEST(AsyncValueTest, StatesAndPreviousValue) {
  auto data = AsyncValue<std::string>::data("servers");
  EXPECT_TRUE(data.hasData());
  EXPECT_EQ(data.requireValue(), "servers");

  auto reloading = AsyncValue<std::string>::loading().withPrevious(data);
  EXPECT_TRUE(reloading.isLoading());
  ASSERT_TRUE(reloading.hasValue());
  EXPECT_EQ(*reloading.valueOrNull(), "servers");

  auto failed = AsyncValue<std::string>::error(std::make_exception_ptr(std::runtime_error("x")))
                    .withPrevious(reloading);
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(*failed.valueOrNull(), "servers");
  // requireValue on an error rethrows the stored error even though a previous value exists; on a
  // loading state with no value, it throws logic_error.
  EXPECT_THROW(failed.requireValue(), std::runtime_error);

  EXPECT_THROW(AsyncValue<int>::loading().requireValue(), std::logic_error);
}

}  // namespace
}  // namespace velmora
