// Configuration normalisation (see vpn_utils.h).  The configuration comes from the network and
// OpenVPN runs it as root, so besides fixing the cipher lines the normaliser keeps only what
// OpenVPN will read as ordinary client directives or inline key material, judging each line with
// OpenVPN's own line syntax so that nothing can hide from the check.
#include "appcore/util/vpn/vpn_utils.h"

#include <glib.h>

#include <algorithm>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/ovpn_directives.h"
#include "appcore/util/vpn/ovpn_line_parser.h"
#include "appcore/util/vpn/system_ca_path.h"

namespace velmora {

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kWarningPrefix = "VPN WARNING: ";

// The tests on a line use its form trimmed of OpenVPN's white space; the other white-space
// characters OpenVPN knows (CR, LF, VT, FF) never reach here.
std::string_view trimOvpnSpace(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  size_t first = 0;
  size_t end = text.size();
  while (first < end && isSpace(text[first])) ++first;
  while (end > first && isSpace(text[end - 1])) --end;
  return text.substr(first, end - first);
}

// A name is quoted in log lines and errors only if it looks like an option name: a line that is
// not a directive may be a stray piece of a private key, which must not reach the log.
void appendName(std::string& text, std::string_view name) {
  const bool printable =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/';
      });
  if (!printable) {
    text += "(not shown)";
    return;
  }
  text += '\'';
  text += name;
  text += '\'';
}

std::string describeName(std::string_view name) {
  std::string text;
  appendName(text, name);
  return text;
}

// OpenVPN reads a line into a buffer of this many bytes: the longest line, its line end and a NUL.
constexpr size_t kOvpnLineBufferBytes = kOvpnMaxLineBytes + 2;

// A control character other than tab and the line ends.
bool isControlByte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Reads the input line by line (ends: LF, CR LF or a lone CR; a final line end makes no extra
// empty line) and refuses a line whose bytes OpenVPN should not see: a control character other
// than tab, more bytes than OpenVPN reads as one line, or text that is not strict UTF-8.
class CheckedLineReader {
 public:
  explicit CheckedLineReader(std::string_view text) : rest_(text) {}

  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    ++number_;
    const size_t end = rest_.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, end);
      const bool crLf = rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n';
      rest_.remove_prefix(end + (crLf ? 2 : 1));
    }
    check(line);
    return true;
  }

  size_t number() const { return number_; }

 private:
  void check(std::string_view line) const {
    // A control byte within OpenVPN's line buffer is named ahead of the length.
    const size_t buffered = std::min(line.size(), kOvpnLineBufferBytes);
    for (size_t i = 0; i < buffered; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (isControlByte(c)) {
        char hex[8];
        g_snprintf(hex, sizeof hex, "0x%02X", c);
        throw OvpnConfigRejected(number_, std::string("control character ") + hex);
      }
    }
    if (line.size() > kOvpnMaxLineBytes) {
      throw OvpnConfigRejected(
          number_, "the line has " + std::to_string(line.size()) + " bytes, more than the " +
                       std::to_string(kOvpnMaxLineBytes) + " that OpenVPN reads as one line");
    }
    if (!g_utf8_validate_len(line.data(), line.size(), nullptr)) {
      throw OvpnConfigRejected(number_, "the text is not valid UTF-8");
    }
  }

  std::string_view rest_;
  size_t number_ = 0;
};

class Normalizer {
 public:
  explicit Normalizer(size_t inputSize) { result_.text.reserve(inputSize + 160); }

  void addLine(std::string_view line, size_t number) {
    const std::string_view trimmed = trimOvpnSpace(line);
    // The fixed data-cipher lines replace these, inside inline blocks too.
    if (trimmed.starts_with("data-ciphers")) {
      if (atTopLevel()) cipherTail_ = true;
      return;
    }
    if (!block_.empty()) {
      addBlockLine(line, trimmed, number);
    } else {
      addDirectiveLine(line, trimmed, number);
    }
  }

  NormalizedOvpn finish() {
    if (!block_.empty()) {
      throw OvpnConfigRejected(blockStart_, "the inline block <" + block_ + "> is never closed");
    }
    if (connectionStart_ != 0) {
      throw OvpnConfigRejected(connectionStart_, "the inline block <connection> is never closed");
    }
    if (!hasCipher_) put("cipher AES-128-CBC");
    put("data-ciphers AES-128-CBC:AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305");
    put("data-ciphers-fallback AES-128-CBC");
    for (const auto& line : heldCertType_) put(line);
    // OpenVPN refuses a certificate check where no certificates are exchanged: a static key
    // without TLS.
    const bool staticKey = hasStaticKey_ && !hasTlsRole_;
    if (!hasCertType_ && !staticKey) put("remote-cert-tls server");
    return std::move(result_);
  }

 private:
  bool atTopLevel() const { return block_.empty() && connectionStart_ == 0; }

  void put(std::string_view line) {
    if (!firstLine_) result_.text.push_back('\n');
    result_.text.append(line);
    firstLine_ = false;
  }

  // A line of the output in input order; certificate-type lines held back behind data-cipher
  // lines go first, in their place, as something else follows them.
  void emit(std::string_view line) {
    for (const auto& held : heldCertType_) put(held);
    heldCertType_.clear();
    cipherTail_ = false;
    put(line);
  }

  // Notes what the appended lines depend on, from a line that stays in the output.
  void emitNoted(std::string_view line, std::string_view trimmed) {
    if (trimmed.starts_with("cipher ")) hasCipher_ = true;
    if (trimmed.starts_with("remote-cert-tls")) {
      hasCertType_ = true;
      // A certificate-type line that only data-cipher lines precede up to the end stays behind
      // the data-cipher lines that replace them, so that normalising an output again (which
      // ends in exactly such lines) leaves it as it is.
      if (cipherTail_ && atTopLevel()) {
        heldCertType_.emplace_back(line);
        return;
      }
    }
    emit(line);
  }

  // Inside a block OpenVPN takes every line as content until one that starts (after white
  // space) with the closing tag; the rest of that line it ignores.  Anything tag-like other
  // than the exact closing tag alone is refused, so the block ends where it visibly ends.
  void addBlockLine(std::string_view line, std::string_view trimmed, size_t number) {
    if (trimmed.starts_with('<')) {
      if (trimmed.size() == block_.size() + 3 && trimmed.starts_with("</") &&
          trimmed.substr(2, block_.size()) == block_ && trimmed.back() == '>') {
        block_.clear();
        if (!dropBlock_) emit(line);
        dropBlock_ = false;
        return;
      }
      throw OvpnConfigRejected(number, "a tag inside the inline block <" + block_ +
                                           "> (blocks do not nest, and the closing tag </" +
                                           block_ + "> must stand alone on its line)");
    }
    if (!dropBlock_) emitNoted(line, trimmed);
  }

  void addDirectiveLine(std::string_view line, std::string_view trimmed, size_t number) {
    // Blank and comment lines need no parsing: OpenVPN reads nothing from them either.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
      emit(line);
      return;
    }
    const OvpnLineParse parsed = parseOvpnLine(line);
    if (!parsed.ok()) {
      throw OvpnConfigRejected(number, "OpenVPN cannot read the line: " + parsed.error);
    }
    if (parsed.params.empty()) {  // e.g. an escaped blank, "\\ "
      emit(line);
      return;
    }
    const std::vector<std::string>& params = parsed.params;
    const std::string& name = params.front();
    if (name.starts_with('<')) {
      openBlock(line, trimmed, params, number);
      return;
    }
    const OvpnDirectiveKind kind = classifyOvpnDirective(name);
    switch (kind) {
      case OvpnDirectiveKind::kAllowed:
        if (name == "client" || name == "tls-client") hasTlsRole_ = true;
        emitNoted(line, trimmed);
        return;
      case OvpnDirectiveKind::kAllowedWithoutParams:
        if (params.size() == 1) {
          emitNoted(line, trimmed);
        } else {
          warn("directive", name, number, OvpnDirectiveKind::kFileAccess);
        }
        return;
      case OvpnDirectiveKind::kCaFile:
        if (params.size() == 2 &&
            isSystemCaPath(params[1], name == "ca" ? RootOnlyKind::kFile : RootOnlyKind::kFolder)) {
          emitNoted(line, trimmed);
        } else {
          warn("directive", name, number, kind);
        }
        return;
      case OvpnDirectiveKind::kKeyFileWithDirection:
        // The key itself may come in an inline block, which then needs the direction.
        if (params.size() == 3 && (params[2] == "0" || params[2] == "1")) {
          warn("directive", name, number, OvpnDirectiveKind::kKeyFileWithDirection);
          emit("key-direction " + params[2]);
        } else {
          warn("directive", name, number, OvpnDirectiveKind::kKeyFile);
        }
        return;
      default:
        warn("directive", name, number, kind);
        return;
    }
  }

  void warn(std::string_view what, std::string_view name, size_t number, OvpnDirectiveKind kind) {
    warn(what, name, number, describeDroppedOvpnDirective(kind));
  }

  void warn(std::string_view what, std::string_view name, size_t number, std::string_view why) {
    std::string text(kWarningPrefix);
    text += what;
    text += ' ';
    appendName(text, name);
    text += " on line ";
    text += std::to_string(number);
    text += " removed from the configuration: ";
    text += why;
    result_.warnings.push_back(std::move(text));
  }

  // OpenVPN opens a block for a line whose only parameter is "<tag>", however it is quoted or
  // prefixed.  Only the plain form "<tag>" alone on the line, with a known tag, is accepted.
  void openBlock(std::string_view line, std::string_view trimmed,
                 const std::vector<std::string>& params, size_t number) {
    const std::string_view name = params.front();
    const bool plainTag =
        params.size() == 1 && trimmed == name && name.size() > 2 && name.back() == '>';
    if (!plainTag) {
      throw OvpnConfigRejected(number,
                               "a malformed inline block tag (a tag line holds only <name>)");
    }
    const std::string_view tag = name.substr(1, name.size() - 2);
    if (tag == "/connection" && connectionStart_ != 0) {
      connectionStart_ = 0;
      emit(line);
      return;
    }
    if (tag.starts_with('/')) {
      throw OvpnConfigRejected(number, "a closing tag without an open inline block");
    }
    switch (classifyOvpnInlineBlock(tag)) {
      case OvpnInlineBlockKind::kKeyMaterial:
        if (tag == "secret") hasStaticKey_ = true;
        break;
      case OvpnInlineBlockKind::kConnection:
        // Its lines are directives like any other and pass the same table; key material may
        // come inline within it.
        if (connectionStart_ != 0) {
          throw OvpnConfigRejected(number, "a <connection> block inside another one");
        }
        connectionStart_ = number;
        emit(line);
        return;
      case OvpnInlineBlockKind::kCredentials:
        // Its content is a password: it goes nowhere, not even into the warning.
        warn("inline block", tag, number, "the app gives OpenVPN the account's credentials itself");
        dropBlock_ = true;
        break;
      case OvpnInlineBlockKind::kNotAllowed:
        throw OvpnConfigRejected(number,
                                 "the inline block " + describeName(tag) + " is not allowed");
    }
    block_ = tag;
    blockStart_ = number;
    if (!dropBlock_) emit(line);
  }

  NormalizedOvpn result_;
  bool firstLine_ = true;
  bool hasCipher_ = false;
  bool hasCertType_ = false;
  bool hasStaticKey_ = false;  // a <secret> block
  bool hasTlsRole_ = false;    // a client or tls-client line
  // Only data-cipher lines (and held certificate-type lines) since the last output line.
  bool cipherTail_ = false;
  std::vector<std::string> heldCertType_;
  std::string block_;  // the open inline block's tag (not <connection>), empty outside blocks
  size_t blockStart_ = 0;
  bool dropBlock_ = false;      // the open block goes nowhere (credentials)
  size_t connectionStart_ = 0;  // the line of the open <connection> tag; 0 outside one
};

}  // namespace

OvpnConfigRejected::OvpnConfigRejected(size_t line, const std::string& reason)
    : std::runtime_error("OpenVPN configuration refused, line " + std::to_string(line) + ": " +
                         reason),
      line_(line) {}

NormalizedOvpn normalizeOvpnText(std::string_view input) {
  // OpenVPN skips a byte order mark at the start itself; the normalised copy goes without.
  if (input.starts_with(kUtf8ByteOrderMark)) input.remove_prefix(kUtf8ByteOrderMark.size());
  Normalizer normalizer(input.size());
  CheckedLineReader reader(input);
  for (std::string_view line; reader.next(line);) normalizer.addLine(line, reader.number());
  return normalizer.finish();
}

}  // namespace velmora
