// The sign-in validators' boundaries (3 fail, 4 pass) counted in UTF-16 code units, and the
// wording of a failed sign-in.
#include <gtest/gtest.h>

#include "appcore/domain/exception/validator/invalid_email_exception.h"
#include "appcore/domain/exception/validator/invalid_password_exception.h"
#include "appcore/domain/validator/email_validator.h"
#include "appcore/domain/validator/password_validator.h"
#include "appcore/domain/validator/text_length.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

// A table entry pairs a text with the number of UTF-16 code units it must count as.
struct LengthCase {
  const char* name;
  std::string text;
  size_t units;
};

// Units differ from bytes: U+1F600 takes 4 UTF-8 bytes but is a surrogate pair of 2 UTF-16 units,
// so "a" followed by it is 1 + 2 = 3 units in 5 bytes. The same table also drives the validator
// boundary tests.
const LengthCase kLengths[] = {
    {"empty", "", 0},
    {"three ASCII", "a@b", 3},
    {"four ASCII", "a@bc", 4},
    {"two-byte letters", "\u00e9\u00e9\u00e9", 3},  // 6 bytes
    {"three-byte signs", "\u20ac\u20ac\u20ac", 3},  // 9 bytes
    {"one emoji is two units", "a\U0001F600", 3},   // 5 bytes
    {"two emoji are four units", "\U0001F600\U0001F511", 4},
    {"spaces count", "    ", 4},
};

TEST(TextLengthTest, CountsUtf16CodeUnits) {
  for (const auto& c : kLengths) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16Length(c.text), c.units);
  }
}

// Runs validator V on credentials built from each table text; texts under 4 units must throw E and
// texts of 4 or more must not. For example, three euro signs (3 units) throw, and four spaces (4
// units) pass.
template <typename V, typename E>
void expectBoundary(const std::function<UserCredentials(const std::string&)>& make) {
  V validator;
  for (const auto& c : kLengths) {
    SCOPED_TRACE(c.name);
    // validate is called outside EXPECT_THROW, so the failure is expected to come out only when
    // runTask takes the task's result.
    auto run = validator.validate(make(c.text));
    if (c.units < 4) {
      EXPECT_THROW(test::runTask(run), E);
    } else {
      EXPECT_NO_THROW(test::runTask(run));
    }
  }
}

TEST(SignInValidatorTest, EmailFailsBelowFourUnits) {
  expectBoundary<EmailValidator, InvalidEmailException>(
      [](const std::string& t) { return UserCredentials(t, "x"); });  // password not looked at
}

TEST(SignInValidatorTest, PasswordFailsBelowFourUnits) {
  expectBoundary<PasswordValidator, InvalidPasswordException>(
      [](const std::string& t) { return UserCredentials("x", t); });  // address not looked at
}

// " ab " counts 4 units with its spaces, and "abcd" has no at sign; both pass, and the empty
// password does not matter to the email validator.
TEST(SignInValidatorTest, NoTrimmingAndNoAtSignTest) {
  EXPECT_NO_THROW(test::runTask(EmailValidator().validate(UserCredentials(" ab ", ""))));
  EXPECT_NO_THROW(test::runTask(EmailValidator().validate(UserCredentials("abcd", ""))));
}

TEST(SignInErrorMessageTest, WordsEachFailure) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://auth.velmora.test/api/oauth/login";
  // Wraps an HTTP failure for the given status and body into an exception_ptr, the form
  // signInErrorMessage receives.
  auto answered = [&](int status, HttpBody body) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    return std::make_exception_ptr(HttpFailure::badResponse(request, response));
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string message;
  };
  // The status never picks the message: the 401 and 503 bodies are both shown as they are. Only a
  // string body or a string "message" is passed through, the two validator exceptions get their
  // own wording, and every other failure, HTTP or not, reads "Login failed".
  const Case cases[] = {
      {"JSON message", answered(401, nlohmann::json{{"message", "Wrong e-mail or password."}}),
       "Wrong e-mail or password."},
      {"text body", answered(503, std::string("Down for maintenance")), "Down for maintenance"},
      {"message not a text", answered(401, nlohmann::json{{"message", 1}}), "Login failed"},
      {"empty body", answered(500, std::monostate{}), "Login failed"},
      {"no answer",
       std::make_exception_ptr(HttpFailure(HttpFailureKind::kConnectionTimeout, request,
                                           std::nullopt, "took longer than 15 s")),
       "Login failed"},
      {"e-mail", std::make_exception_ptr(InvalidEmailException()), "Email too short"},
      {"password", std::make_exception_ptr(InvalidPasswordException()), "Password too short"},
      {"keyring", std::make_exception_ptr(std::runtime_error("keyring locked")), "Login failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signInErrorMessage(c.error), c.message);
  }
}

}  // namespace
}  // namespace velmora
