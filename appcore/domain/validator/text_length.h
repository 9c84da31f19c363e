// Lengths as the sign-in counts them: in UTF-16 code units, so a character outside the Basic
// Multilingual Plane (an emoji, say) counts twice, as it does for the service's own forms.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The minimum length of a sign-in's e-mail address and password.
inline constexpr size_t kMinCredentialLength = 4;

// The UTF-16 length of UTF-8 text.  Text typed into a field is always valid UTF-8; a stray
// byte of broken text counts as one unit, so the count never throws.
constexpr size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;           // continuation byte
    units += (c >= 0xF0 && c <= 0xF4) ? 2 : 1;  // a four-byte sequence: a surrogate pair
  }
  return units;
}

}  // namespace velmora
