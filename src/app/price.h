#pragma once
// Unit prices, in units of 10,000 yen, as mail text and the search's price entry give them.
// Pure: any thread.
#include <optional>
#include <string_view>
#include <vector>

namespace app {

// Every unit price the text names: amounts before 万, then amounts in k (divided by 10),
// then the first two or three digits after 金額 or 単価; each group in text order.
std::vector<int> extract_price(std::string_view text);

// The price typed into the search: a whole number (full-width digits, commas and
// ideographic spaces allowed); none for anything else. A number of any size is read:
// one beyond the range of long long gives its largest or smallest value, which compares
// with every price as the number would.
std::optional<long long> parse_price_input(std::string_view raw_text);

}  // namespace app
