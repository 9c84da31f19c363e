// CompositeValidator order and short-circuit; the exception family's text forms.
#include "appcore/domain/validator/validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/domain/exception/base_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

// A validation exception for the tests. Its message() carries the text "Too short (name)", while
// what() gives the type-name form checked below.
class TooShortException : public BaseValidationException {
 public:
  explicit TooShortException(std::string who)
      : BaseValidationException("TooShortException", "Too short (" + who + ")") {}
};

class RecordingValidator : public Validator<std::string> {
 public:
  RecordingValidator(std::string name, bool pass, std::vector<std::string>* log)
      : name_(std::move(name)), pass_(pass), log_(log) {}
  // Logs "start", yields one loop iteration, logs "end", and only then throws when pass_ is false.
  // A composite that overlapped its validators would interleave the log entries.
  Task<void> validate(std::string value) override {
    log_->push_back(name_ + " start");
    co_await nextIteration();  // really asynchronous: the next may not start before this ends
    log_->push_back(name_ + " end");
    if (!pass_) throw TooShortException(name_);
    (void)value;
  }

 private:
  std::string name_;
  bool pass_;
  std::vector<std::string>* log_;
};

// Both validators fail. The error must come from A, and B must never start.
TEST(CompositeValidatorTest, RunsInOrderAndStopsAtTheFirstFailure) {
  std::vector<std::string> log;
  CompositeValidator<std::string> both({std::make_shared<RecordingValidator>("A", false, &log),
                                        std::make_shared<RecordingValidator>("B", false, &log)});
  try {
    test::runTask(both.validate("x"));
    FAIL() << "expected A's failure";
  } catch (const TooShortException& e) {
    EXPECT_EQ(e.message(), "Too short (A)");
    // what() names only the exception type; the readable text is in message().
    EXPECT_STREQ(e.what(), "Instance of 'TooShortException'");
  }
  // B has no entries at all, so the composite stopped at A's failure.
  EXPECT_EQ(log, (std::vector<std::string>{"A start", "A end"}));

  log.clear();
  CompositeValidator<std::string> passing({std::make_shared<RecordingValidator>("A", true, &log),
                                           std::make_shared<RecordingValidator>("B", true, &log)});
  EXPECT_NO_THROW(test::runTask(passing.validate("x")));
  EXPECT_EQ(log, (std::vector<std::string>{"A start", "A end", "B start", "B end"}));
}

// A composite built with no validators accepts anything, even the empty string.
TEST(CompositeValidatorTest, EmptyListAcceptsAnyValue) {
  CompositeValidator<std::string> none;
  EXPECT_NO_THROW(test::runTask(none.validate("")));
}

}  // namespace
}  // namespace velmora
