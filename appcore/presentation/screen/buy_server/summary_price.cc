// calculateSummaryPrice: checked integer arithmetic, so a huge amount reads as too large
// instead of wrapping round to a small or negative number.
#include "appcore/presentation/screen/buy_server/summary_price.h"

#include <charconv>

namespace velmora {

SummaryPrice calculateSummaryPrice(const std::string& amountText, const PeriodUnit& unit,
                                   int64_t hourPriceInCoins) {
  int64_t amount = 0;
  if (!amountText.empty()) {
    const char* end = amountText.data() + amountText.size();
    auto [stop, error] = std::from_chars(amountText.data(), end, amount);
    if (error != std::errc() || stop != end) amount = 0;
  }
  SummaryPrice summary;
  int64_t hours = 0;
  if (__builtin_mul_overflow(amount, unit.hours, &hours)) return summary;
  summary.hours = hours;
  int64_t price = 0;
  if (__builtin_mul_overflow(hours, hourPriceInCoins, &price)) return summary;
  summary.price = price;
  return summary;
}

}  // namespace velmora
