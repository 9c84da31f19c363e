// The lines OpenVPN's management interface sends, read into what the tunnel controller needs:
// real-time notifications (">STATE:", ">BYTECOUNT:", ">PASSWORD:", ...) and command replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct ManagementMessage {
  enum class Type {
    kState,      // >STATE:time,NAME,description,... (also a line of the "state" command's reply)
    kByteCount,  // >BYTECOUNT:in,out
    kLog,        // >LOG:time,flags,text
    kPassword,   // >PASSWORD:Need 'Auth' username/password, >PASSWORD:Verification Failed: 'Auth'
    kFatal,      // >FATAL:text
    kHold,       // >HOLD:Waiting for hold release:N
    kInfo,       // >INFO:text
    kOther,      // any other real-time notification
    kSuccess,    // SUCCESS: text
    kError,      // ERROR: text
    kEnd,        // END, closing a multi-line reply
    kReplyLine,  // a line of a multi-line reply
  };
  Type type = Type::kOther;
  // kState: the state's name ("CONNECTED"); kPassword: "Need" or "Verification Failed".
  std::string name;
  // kState: the description field (CONNECTED,SUCCESS / CONNECTED,ERROR / RECONNECTING,<why>);
  // kPassword: the realm ("Auth"); kLog, kFatal, kInfo, kSuccess, kError: the text.
  std::string text;
  // kState: seconds since the epoch by OpenVPN's clock.
  int64_t time = 0;
  // kByteCount.
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// Reads one line (without its line end).  Never throws: what it cannot read is kOther or
// kReplyLine with the line as text.
ManagementMessage parseManagementLine(std::string_view line);

// A state line's fields after "time,": "CONNECTED,SUCCESS,10.8.0.2,..." read as a kState.
std::optional<ManagementMessage> parseStateFields(std::string_view fields);

// One parameter of a management command in OpenVPN's quoting: in double quotes, with
// backslashes and double quotes escaped.  Nothing is returned for a value that cannot be sent
// on one command line (a line break or a NUL).
std::optional<std::string> quoteManagementParameter(std::string_view value);

}  // namespace velmora
