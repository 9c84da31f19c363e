// The purchase period and its price: the amount entered, the unit chosen and the server's
// price of one hour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

struct PeriodUnit {
  const char* name;
  int64_t hours;
};

// In the order the drop-down lists them; the first is chosen when the screen opens.
inline constexpr std::array<PeriodUnit, 3> kPeriodUnits = {
    PeriodUnit{"Hour(s)", 1}, PeriodUnit{"Day(s)", 24}, PeriodUnit{"Month(s)", 720}};

struct SummaryPrice {
  // Both are nothing when they do not fit a signed 64-bit integer: such a period is neither
  // shown nor sent.
  std::optional<int64_t> hours;
  std::optional<int64_t> price;
  bool tooLarge() const { return !hours || !price; }
};

// An empty text counts as 0, and so does a text that is no decimal integer of 64 bits (twenty
// digits, say).  The hours are the amount times the unit's hours, the price the hours times
// hourPriceInCoins, in whole numbers.
SummaryPrice calculateSummaryPrice(const std::string& amountText, const PeriodUnit& unit,
                                   int64_t hourPriceInCoins);

}  // namespace velmora
