#include "app/price.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct PriceCase {
  const char* text;
  std::vector<int> prices;
};

TEST(ExtractPrice, FindsEachPatternInItsOrder) {
  const PriceCase cases[] = {
      {"単価：80万円", {80, 80}},
      {"単価 60万", {60, 60}},
      {"80万円 / 800k", {80, 80}},
      {"単価80万円", {80}},
      {"〜75万", {75}},
      {"80 万", {80}},
      {"1,200万", {}},
      {"1000万", {}},
      {"６０万", {}},
      {"655k", {65}},
      {"12345k", {1234}},
      {"123456k", {}},
      {"650K円", {}},
      {"単価：650000円", {650}},
      {"単価：5万", {5}},
      {"金額: 70 と 60万〜65万", {60, 65, 70}},
      {"80\u3000万", {80}},
      {"", {}},
      {"no price here, k", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::extract_price(c.text), c.prices) << c.text;
}

TEST(ParsePriceInput, ReadsWholeNumbersOnly) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"６０", 60},     {"1,000", 1000}, {"\u300070\u3000", 70}, {"+3", 3},      {" 60 ", 60},
      {"-5", -5},       {"60万", {}},    {"60.5", {}},           {"", {}},       {"6 0", {}},
      {"abc", {}},      {"+", {}},       {"１，０００", {}},      {"\u3000", {}},
      // Beyond 64 bits: still a number, as large as one can be.
      {"99999999999999999999", std::numeric_limits<long long>::max()},
      {"-１２３４５６７８９０１２３４５６７８９０１２３４５", std::numeric_limits<long long>::min()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app::parse_price_input(in), out) << in;
}

}  // namespace
