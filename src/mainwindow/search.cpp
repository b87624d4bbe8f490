#include "mainwindow/search.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/price.h"
#include "platform/concurrency.h"
#include "text/text.h"

namespace search {

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::string normalize(std::string_view s) { return text::nfkc_lower(s); }

Terms make_terms(std::string_view subject, const std::vector<std::string>& bodies,
                 std::string_view price) {
  Terms t;
  const std::string s = text::trim(subject);
  if (!s.empty()) t.subject = normalize(s);
  for (const auto& b : bodies) {
    const std::string term = text::trim(b);
    if (!term.empty()) t.bodies.push_back(normalize(term));
  }
  t.price = app::parse_price_input(price);
  return t;
}

RowKeys make_keys(const app::ClassificationRow& row, bool valid_utf8) {
  const auto fold = valid_utf8 ? text::nfkc_lower_valid : text::nfkc_lower;
  RowKeys k;
  k.time = row.time;
  k.subject = row.subject;
  k.body_size = row.body.size();
  k.norm_subject = fold(row.subject);
  k.norm_body = fold(row.body);
  return k;
}

void RowIndex::clear() {
  // Freeing the texts of many rows is left to another thread.
  if (keys_.size() >= 2000) platform::destroy_in_background(std::move(keys_));
  keys_.clear();
}

void RowIndex::rebuild(const std::vector<app::ClassificationRow>& rows, bool valid_utf8) {
  clear();
  keys_.resize(rows.size());
  std::size_t bytes = 0;
  for (const auto& r : rows) bytes += r.body.size() + r.subject.size();
  const std::size_t workers = bytes < (1u << 20) ? 1 : platform::thread_budget(rows.size());
  // Pure computation on distinct slots, 64 rows at a time.
  constexpr std::size_t kChunk = 64;
  platform::parallel_for((rows.size() + kChunk - 1) / kChunk, workers, [&](std::size_t chunk) {
    for (std::size_t i = chunk * kChunk, stop = std::min(rows.size(), i + kChunk); i < stop; ++i)
      keys_[i] = make_keys(rows[i], valid_utf8);
  });
}

RowKeys& RowIndex::at(std::size_t i, const app::ClassificationRow& row) {
  if (i >= keys_.size()) keys_.resize(i + 1);
  if (!keys_[i].made_from(row)) keys_[i] = make_keys(row);
  return keys_[i];
}

void RowIndex::move_to_front(std::size_t i) {
  if (i >= keys_.size() || i == 0) return;
  std::rotate(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(i),
              keys_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

bool row_matches(const Terms& terms, RowKeys& keys, const app::ClassificationRow& row, bool project) {
  if (terms.price) {
    if (!keys.prices) keys.prices = app::extract_price(row.body);
    const auto& prices = *keys.prices;
    if (prices.empty()) return false;
    const long long want = *terms.price;
    const bool ok = project ? std::any_of(prices.begin(), prices.end(), [&](int p) { return p >= want; })
                            : std::any_of(prices.begin(), prices.end(), [&](int p) { return p <= want; });
    if (!ok) return false;
  }
  if (!terms.subject.empty() && !contains(keys.norm_subject, terms.subject)) return false;
  for (const auto& b : terms.bodies)
    if (!contains(keys.norm_body, b)) return false;
  return true;
}

void RowIndex::reserve_for(std::size_t n) {
  if (keys_.size() < n) keys_.resize(n);
}

std::vector<std::size_t> find(const Terms& terms, const std::vector<app::ClassificationRow>& rows,
                              RowIndex& index, bool project) {
  // Each row's test touches only its own slot of the index, so the rows can be split
  // among threads; the hits come back in list order.
  index.reserve_for(rows.size());
  std::size_t bytes = 0;
  for (const auto& r : rows) bytes += r.body.size();
  const std::size_t workers = bytes < (8u << 20) ? 1 : platform::thread_budget(rows.size());
  std::vector<char> hit(rows.size(), 0);
  platform::parallel_for(workers, workers, [&](std::size_t w) {
    const std::size_t from = rows.size() * w / workers, to = rows.size() * (w + 1) / workers;
    for (std::size_t i = from; i < to; ++i) hit[i] = row_matches(terms, index.at(i, rows[i]), rows[i], project);
  });
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (hit[i]) hits.push_back(i);
  return hits;
}

}  // namespace search
