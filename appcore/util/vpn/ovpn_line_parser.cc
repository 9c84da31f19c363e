// OpenVPN's configuration line syntax (see ovpn_line_parser.h).  The state machine follows the
// behaviour of OpenVPN 2.6 as its manual describes it and as the real program was seen to parse
// the cases in tests/ovpn_text (which check it against the installed OpenVPN).
#include "appcore/util/vpn/ovpn_line_parser.h"

namespace velmora {

namespace {

// OpenVPN's test is isspace() in the C locale, plus the end of the string.
bool isOvpnSpace(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class State { kInitial, kUnquoted, kDoubleQuoted, kSingleQuoted };

// OpenVPN drops a leading "--" from an option name, unless that is all there is to it.
size_t optionDashes(std::string_view name) {
  return name.size() >= 3 && name.starts_with("--") ? 2 : 0;
}

}  // namespace

OvpnLineParse parseOvpnLine(std::string_view line) {
  OvpnLineParse result;
  std::vector<std::string>& params = result.params;
  std::string param;
  State state = State::kInitial;
  bool backslash = false;

  // The characters OpenVPN looks at: the line, its "\n" (a backslash at the end of a line escapes
  // it into the parameter) and the terminating NUL, which ends the last parameter.
  const size_t end = line.size() + 2;
  for (size_t i = 0; i < end; ++i) {
    const char in = i < line.size() ? line[i] : (i == line.size() ? '\n' : '\0');
    if (!backslash && in == '\\' && state != State::kSingleQuoted) {
      backslash = true;
      continue;
    }
    char out = 0;
    bool paramDone = false;
    switch (state) {
      case State::kInitial:
        if (!isOvpnSpace(in)) {
          // A comment starts wherever a parameter could start, escaped or not.
          if (in == '#' || in == ';') {
            i = end;
            continue;
          }
          if (!backslash && in == '"') {
            state = State::kDoubleQuoted;
          } else if (!backslash && in == '\'') {
            state = State::kSingleQuoted;
          } else {
            out = in;
            state = State::kUnquoted;
          }
        }
        break;
      case State::kUnquoted:
        if (!backslash && isOvpnSpace(in)) {
          paramDone = true;
        } else {
          out = in;
        }
        break;
      case State::kDoubleQuoted:
        if (!backslash && in == '"') {
          paramDone = true;
        } else {
          out = in;
        }
        break;
      case State::kSingleQuoted:
        if (in == '\'') {
          paramDone = true;
        } else {
          out = in;
        }
        break;
    }
    if (paramDone) {
      params.push_back(std::move(param));
      param.clear();
      state = State::kInitial;
    }
    if (backslash && out != 0 && !(out == '\\' || out == '"' || isOvpnSpace(out))) {
      params.clear();
      result.error = "bad backslash ('\\') usage";
      return result;
    }
    backslash = false;
    if (out != 0) param.push_back(out);
    if (params.size() >= kOvpnMaxParams) break;
  }

  if (state != State::kInitial) {
    params.clear();
    result.error = state == State::kDoubleQuoted   ? "no closing quotation (\")"
                   : state == State::kSingleQuoted ? "no closing single quotation (')"
                                                   : "unfinished parameter";
    return result;
  }
  if (!params.empty()) {
    std::string& name = params.front();
    name.erase(0, optionDashes(name));
  }
  return result;
}

}  // namespace velmora
