#include "mainwindow/search.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string_view>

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

std::uint64_t gram_hash(const char* p) {
  const std::uint64_t v = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
                          static_cast<std::uint64_t>(static_cast<unsigned char>(p[2])) << 16;
  return (v + 1) * 0x9E3779B97F4A7C15ULL;
}

}  // namespace

GramSet::GramSet(std::string_view text) {
  if (text.size() < 3) return;
  // One bit per two to four bytes of text, 512 to 65,536 bits: a 5 KB body takes 256 bytes.
  unsigned log2 = 9;
  while (log2 < 16 && (std::size_t{4} << log2) < text.size()) ++log2;
  shift_ = 64 - log2;
  bits_.assign((std::size_t{1} << log2) / 64, 0);
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const std::uint64_t bit = gram_hash(text.data() + i) >> shift_;
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

bool GramSet::may_hold(const std::vector<std::uint64_t>& hashes) const {
  if (bits_.empty()) return true;
  for (std::uint64_t h : hashes) {
    const std::uint64_t bit = h >> shift_;
    if (!(bits_[bit / 64] >> (bit % 64) & 1)) return false;
  }
  return true;
}

std::vector<std::uint64_t> GramSet::hashes_of(std::string_view term) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i + 3 <= term.size(); ++i) out.push_back(gram_hash(term.data() + i));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string normalize(std::string_view s) { return text::nfkc_lower(s); }

Terms make_terms(std::string_view subject, const std::vector<std::string>& bodies,
                 std::string_view price) {
  Terms t;
  const std::string s = text::trim(subject);
  if (!s.empty()) t.subject = normalize(s);
  for (const auto& b : bodies) {
    const std::string term = text::trim(b);
    if (term.empty()) continue;
    t.bodies.push_back(normalize(term));
    t.body_grams.push_back(GramSet::hashes_of(t.bodies.back()));
  }
  t.price = app::parse_price_input(price);
  return t;
}

std::uint64_t RowKeys::hash_of(const app::ClassificationRow& row) {
  return text::hash_pair(row.time, row.subject);
}

RowKeys make_keys(const app::ClassificationRow& row, bool valid_utf8) {
  const auto fold = valid_utf8 ? text::nfkc_lower_valid : text::nfkc_lower;
  RowKeys k;
  k.mail_hash = RowKeys::hash_of(row);
  k.body_size = row.body.size();
  k.made = true;
  k.norm_subject = fold(row.subject);
  std::string body;
  k.body_fold = text::FoldDiff::of(row.body, valid_utf8, &body);
  k.body_grams = GramSet(body);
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
  if (terms.bodies.empty()) return true;
  for (const auto& grams : terms.body_grams)
    if (!keys.body_grams.may_hold(grams)) return false;
  // The normalised body is made again here, in a buffer each searching thread keeps.
  thread_local std::string body;
  keys.body_fold.apply(row.body, body);
  for (const auto& b : terms.bodies)
    if (!contains(body, b)) return false;
  return true;
}

void RowIndex::reserve_for(std::size_t n) {
  if (keys_.size() < n) keys_.resize(n);
}

std::vector<std::size_t> find(const Terms& terms, const std::vector<app::ClassificationRow>& rows,
                              RowIndex& index, bool project) {
  return find_each(terms, {{&rows, &index, project}}).front();
}

std::vector<std::vector<std::size_t>> find_each(const Terms& terms, const std::vector<Searched>& lists) {
  // Each row's test touches only its own slot of its index, so the rows of all the lists,
  // one after the other, are split among threads; the hits come back in list order.
  std::size_t total = 0, bytes = 0;
  for (const Searched& l : lists) {
    l.index->reserve_for(l.rows->size());
    total += l.rows->size();
    for (const auto& r : *l.rows) bytes += r.body.size();
  }
  const std::size_t workers = bytes < (8u << 20) ? 1 : platform::thread_budget(total);
  std::vector<std::vector<char>> hit;
  for (const Searched& l : lists) hit.emplace_back(l.rows->size(), 0);
  platform::parallel_for(workers, workers, [&](std::size_t w) {
    std::size_t from = total * w / workers, to = total * (w + 1) / workers;
    for (std::size_t k = 0, start = 0; k < lists.size() && from < to; start += lists[k].rows->size(), ++k) {
      const Searched& l = lists[k];
      const std::size_t end = start + l.rows->size();
      for (; from < to && from < end; ++from) {
        const std::size_t i = from - start;
        hit[k][i] = row_matches(terms, l.index->at(i, (*l.rows)[i]), (*l.rows)[i], l.project);
      }
    }
  });
  std::vector<std::vector<std::size_t>> hits(lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k)
    for (std::size_t i = 0; i < hit[k].size(); ++i)
      if (hit[k][i]) hits[k].push_back(i);
  return hits;
}

}  // namespace search
