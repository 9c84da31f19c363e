// Configuration normalisation (see vpn_utils.h).  The configuration comes from the network and
// OpenVPN runs it as root, so besides fixing the cipher lines the normaliser keeps only what
// OpenVPN will read as ordinary client directives or inline key material, judging each line with
// OpenVPN's own line syntax so that nothing can hide from the check.
#include "appcore/util/vpn/vpn_utils.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/ovpn_directives.h"
#include "appcore/util/vpn/ovpn_line_parser.h"

namespace velmora {

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kWarningPrefix = "VPN WARNING: ";

// The tests on a line use its form trimmed of OpenVPN's white space; the other white-space
// characters OpenVPN knows (CR, LF, VT, FF) never reach here.
std::string_view trimOvpnSpace(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A name is quoted in log lines and errors only if it looks like an option name: a line that is
// not a directive may be a stray piece of a private key, which must not reach the log.
std::string describeName(std::string_view name) {
  const bool printable =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/';
      });
  if (!printable) return "(not shown)";
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append(1, '\'').append(name).append(1, '\'');
  return quoted;
}

// Reads the input line by line (ends at LF, CR LF or CR, as LineReader) and checks each line's
// bytes on the way, in one pass: no control character other than tab, at most the bytes OpenVPN
// reads as one line, strict UTF-8.
class CheckedLineReader {
 public:
  explicit CheckedLineReader(std::string_view text) : rest_(text) {}

  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    ++number_;
    const char* data = rest_.data();
    const size_t size = rest_.size();
    // Eight bytes at a time while no byte is below 0x20 (line ends, tab, other controls) or is
    // 0x7F; the word that has one is looked at byte by byte.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto hasByteBelow = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    uint64_t high = 0;
    size_t i = 0;
    size_t end = size;
    while (i < size) {
      if (i > kOvpnMaxLineBytes) throw tooLong();
      if (i + 8 <= size) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        if ((hasByteBelow(w, 0x20) | hasByteBelow(w ^ (kOnes * 0x7F), 1)) == 0) {
          high |= w;
          i += 8;
          continue;
        }
      }
      const size_t stop = std::min(i + 8, size);
      for (; i < stop; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n' || c == '\r') break;
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          char hex[8];
          g_snprintf(hex, sizeof hex, "0x%02X", c);
          throw OvpnConfigRejected(number_, std::string("control character ") + hex);
        }
        high |= c;
      }
      if (i < stop) {
        end = i;
        break;
      }
    }
    if (end > kOvpnMaxLineBytes) throw tooLong();
    line = rest_.substr(0, end);
    size_t skip = 0;
    if (end < size) skip = data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1;
    rest_.remove_prefix(end + skip);
    if ((high & kHighs) != 0 && !g_utf8_validate_len(line.data(), line.size(), nullptr)) {
      throw OvpnConfigRejected(number_, "the text is not valid UTF-8");
    }
    return true;
  }

  size_t number() const { return number_; }

 private:
  OvpnConfigRejected tooLong() const {
    std::string_view line;
    LineReader(rest_).next(line);
    return OvpnConfigRejected(
        number_, "the line has " + std::to_string(line.size()) + " bytes, more than the " +
                     std::to_string(kOvpnMaxLineBytes) + " that OpenVPN reads as one line");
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
    if (trimmed.starts_with("data-ciphers")) return;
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
    if (!hasCipher_) emitOwn("cipher AES-128-CBC");
    emitOwn("data-ciphers AES-128-CBC:AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305");
    emitOwn("data-ciphers-fallback AES-128-CBC");
    if (!hasCertType_) emitOwn("remote-cert-tls server");
    return std::move(result_);
  }

 private:
  // Kept lines are views into the input.  Consecutive ones that the input already separates by
  // a single "\n" are gathered into one run and copied at once: most lines are kept.
  void emit(std::string_view line) {
    const char* begin = line.data();
    if (runEnd_ != nullptr && begin == runEnd_ + 1 && *runEnd_ == '\n') {
      runEnd_ = begin + line.size();
      return;
    }
    flushRun();
    runBegin_ = begin;
    runEnd_ = begin + line.size();
  }

  void flushRun() {
    if (runEnd_ == nullptr) return;
    if (!firstLine_) result_.text.push_back('\n');
    result_.text.append(runBegin_, runEnd_);
    firstLine_ = false;
    runBegin_ = runEnd_ = nullptr;
  }

  void emitOwn(std::string_view line) {
    flushRun();
    if (!firstLine_) result_.text.push_back('\n');
    result_.text.append(line);
    firstLine_ = false;
  }

  // Notes what the appended lines depend on, from a line that stays in the output.
  void emitNoted(std::string_view line, std::string_view trimmed) {
    if (trimmed.starts_with("cipher ")) hasCipher_ = true;
    if (trimmed.starts_with("remote-cert-tls")) hasCertType_ = true;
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
        emit(line);
        return;
      }
      throw OvpnConfigRejected(number, "a tag inside the inline block <" + block_ +
                                           "> (blocks do not nest, and the closing tag </" +
                                           block_ + "> must stand alone on its line)");
    }
    emitNoted(line, trimmed);
  }

  void addDirectiveLine(std::string_view line, std::string_view trimmed, size_t number) {
    // Blank and comment lines need no parsing: OpenVPN reads nothing from them either.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
      emit(line);
      return;
    }
    OvpnLineParse& parsed = parsed_;
    parseOvpnLine(line, parsed);
    if (!parsed.ok()) {
      throw OvpnConfigRejected(number, "OpenVPN cannot read the line: " + parsed.error);
    }
    if (parsed.params.empty()) {  // e.g. an escaped blank, "\\ "
      emit(line);
      return;
    }
    const std::string& name = parsed.params.front();
    if (name.starts_with('<')) {
      openBlock(line, trimmed, name, parsed.params.size(), number);
      return;
    }
    OvpnDirectiveKind kind = classifyOvpnDirective(name);
    if (kind == OvpnDirectiveKind::kAllowedWithoutParams) {
      if (parsed.params.size() == 1)
        kind = OvpnDirectiveKind::kAllowed;
      else
        kind = OvpnDirectiveKind::kFileAccess;
    }
    if (kind == OvpnDirectiveKind::kAllowed) {
      emitNoted(line, trimmed);
      return;
    }
    result_.warnings.push_back(
        std::string(kWarningPrefix) + "directive " + describeName(name) + " on line " +
        std::to_string(number) +
        " removed from the configuration: " + std::string(describeDroppedOvpnDirective(kind)));
  }

  // OpenVPN opens a block for a line whose only parameter is "<tag>", however it is quoted or
  // prefixed.  Only the plain form "<tag>" alone on the line, with a known tag, is accepted.
  void openBlock(std::string_view line, std::string_view trimmed, const std::string& name,
                 size_t paramCount, size_t number) {
    const bool plainTag =
        paramCount == 1 && trimmed == name && name.size() > 2 && name.back() == '>';
    if (!plainTag) {
      throw OvpnConfigRejected(number,
                               "a malformed inline block tag (a tag line holds only <name>)");
    }
    const std::string tag = name.substr(1, name.size() - 2);
    if (tag.starts_with('/')) {
      throw OvpnConfigRejected(number, "a closing tag without an open inline block");
    }
    if (!isAllowedOvpnInlineBlock(tag)) {
      throw OvpnConfigRejected(number, "the inline block " + describeName(tag) + " is not allowed");
    }
    block_ = tag;
    blockStart_ = number;
    emit(line);
  }

  NormalizedOvpn result_;
  OvpnLineParse parsed_;  // reused from line to line
  bool firstLine_ = true;
  const char* runBegin_ = nullptr;  // the run of kept input lines not yet copied
  const char* runEnd_ = nullptr;
  bool hasCipher_ = false;
  bool hasCertType_ = false;
  std::string block_;  // the open inline block's tag, empty outside blocks
  size_t blockStart_ = 0;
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
