// Reading OpenVPN's management lines and quoting what is sent back.
#include <gtest/gtest.h>

#include "appcore/data/vpn/open_vpn_management_message.h"

namespace velmora {
namespace {

using Type = ManagementMessage::Type;

// Each case pairs a raw line with every field the parser should fill, and fields a type does not
// use are expected empty or zero. A prefixed line that cannot be read becomes kOther and keeps the
// whole line as its text. An unprefixed line matching no reply word becomes kReplyLine, even when
// it is empty.
TEST(ManagementMessageTest, LinesOfEachKind) {
  struct Case {
    const char* line;
    Type type;
    const char* name;
    const char* text;
    // Unix seconds from the first STATE field; zero for every other type.
    int64_t time;
    // The UINT64_MAX case shows that the full unsigned 64-bit range is accepted. A negative count,
    // or a line with only one count, is refused as kOther.
    uint64_t in, out;
  };
  // A STATE line is accepted with only two fields, as in ADD_ROUTES, and then has empty text. A
  // lower-case state name is refused. LOG text keeps every comma after its flag field.
  const Case cases[] = {
      {">STATE:1734480000,CONNECTED,SUCCESS,10.77.3.2,127.0.0.1,1194,,", Type::kState, "CONNECTED",
       "SUCCESS", 1734480000, 0, 0},
      {">STATE:1734480000,CONNECTED,ERROR,10.77.3.2,127.0.0.1,1194,,", Type::kState, "CONNECTED",
       "ERROR", 1734480000, 0, 0},
      {">STATE:1734480001,RECONNECTING,server-pushed-connection-reset,,,,,", Type::kState,
       "RECONNECTING", "server-pushed-connection-reset", 1734480001, 0, 0},
      {">STATE:1734480002,EXITING,SIGTERM,,,,,", Type::kState, "EXITING", "SIGTERM", 1734480002, 0,
       0},
      {">STATE:1734480003,WAIT,,,,,,", Type::kState, "WAIT", "", 1734480003, 0, 0},
      {">STATE:1734480003,ADD_ROUTES", Type::kState, "ADD_ROUTES", "", 1734480003, 0, 0},
      // The reply to "state" has the same fields without the prefix.
      {"1734480000,CONNECTED,SUCCESS,10.77.3.2,127.0.0.1,1194,,", Type::kReplyLine, "",
       "1734480000,CONNECTED,SUCCESS,10.77.3.2,127.0.0.1,1194,,", 0, 0, 0},
      {">BYTECOUNT:5120,1024", Type::kByteCount, "", "", 0, 5120, 1024},
      {">BYTECOUNT:18446744073709551615,0", Type::kByteCount, "", "", 0, UINT64_MAX, 0},
      {">LOG:1734480000,I,Initialization Sequence Completed", Type::kLog, "",
       "Initialization Sequence Completed", 0, 0, 0},
      {">LOG:1734480000,W,a text, with commas", Type::kLog, "", "a text, with commas", 0, 0, 0},
      {">PASSWORD:Need 'Auth' username/password", Type::kPassword, "Need", "Auth", 0, 0, 0},
      {">PASSWORD:Verification Failed: 'Auth'", Type::kPassword, "Verification Failed", "Auth", 0,
       0, 0},
      {">PASSWORD:Need 'Private Key' password", Type::kPassword, "Need", "Private Key", 0, 0, 0},
      {">FATAL:Cannot open TUN/TAP dev /dev/net/tun", Type::kFatal, "",
       "Cannot open TUN/TAP dev /dev/net/tun", 0, 0, 0},
      {">HOLD:Waiting for hold release:0", Type::kHold, "", "Waiting for hold release:0", 0, 0, 0},
      {">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info", Type::kInfo, "",
       "OpenVPN Management Interface Version 5 -- type 'help' for more info", 0, 0, 0},
      {"SUCCESS: pid=4242", Type::kSuccess, "", "pid=4242", 0, 0, 0},
      {"ERROR: unknown command, enter 'help' for more options", Type::kError, "",
       "unknown command, enter 'help' for more options", 0, 0, 0},
      {"END", Type::kEnd, "", "", 0, 0, 0},
      // What cannot be read is kept whole, never half-read.
      {">STATE:soon,CONNECTED,SUCCESS", Type::kOther, "", ">STATE:soon,CONNECTED,SUCCESS", 0, 0, 0},
      {">STATE:1734480000,connected,SUCCESS", Type::kOther, "",
       ">STATE:1734480000,connected,SUCCESS", 0, 0, 0},
      {">BYTECOUNT:12", Type::kOther, "", ">BYTECOUNT:12", 0, 0, 0},
      {">BYTECOUNT:-1,5", Type::kOther, "", ">BYTECOUNT:-1,5", 0, 0, 0},
      {">NEED-OK:Need 'token-insertion-request' confirmation MSG:x", Type::kOther, "",
       ">NEED-OK:Need 'token-insertion-request' confirmation MSG:x", 0, 0, 0},
      {">", Type::kOther, "", ">", 0, 0, 0},
      {"", Type::kReplyLine, "", "", 0, 0, 0},
  };
  // All six fields are compared for every case, so a parser that leaves stale values in unused
  // fields fails here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ManagementMessage m = parseManagementLine(c.line);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.time, c.time);
    EXPECT_EQ(m.bytesIn, c.in);
    EXPECT_EQ(m.bytesOut, c.out);
  }
  // parseStateFields reads the unprefixed reply to "state", which parseManagementLine leaves as
  // kReplyLine. The END line that closes that reply yields nothing.
  auto reply = parseStateFields("1734480000,CONNECTED,SUCCESS,10.77.3.2,127.0.0.1,1194,,");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name, "CONNECTED");
  EXPECT_EQ(reply->time, 1734480000);
  EXPECT_FALSE(parseStateFields("END").has_value());
}

// Values are wrapped in double quotes, and only backslash and double quote are escaped with a
// backslash. Quotes, dollar signs, semicolons, backticks and non-ASCII bytes pass through
// unchanged. A CR, LF or NUL is refused with nullopt, since a line break would split the command.
TEST(ManagementMessageTest, ParametersAreQuotedAndLineBreaksRefused) {
  struct Case {
    const char* value;
    std::optional<std::string> quoted;
  };
  // Worked case: the two characters backslash and quote are each escaped in turn, giving quote,
  // backslash, backslash, backslash, quote, quote.
  const Case cases[] = {
      {"vpn7", "\"vpn7\""},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"quote\"inside", "\"quote\\\"inside\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"p@ss'w$rd;`x`", "\"p@ss'w$rd;`x`\""},
      {"пароль", "\"пароль\""},
      {"two\nlines", std::nullopt},
      {"cr\rhere", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(quoteManagementParameter(c.value), c.quoted);
  }
  // The explicit length of 5 keeps the embedded NUL, which a plain C string would cut off at
  // "nul".
  EXPECT_EQ(quoteManagementParameter(std::string_view("nul\0x", 5)), std::nullopt);
}

}  // namespace
}  // namespace velmora
