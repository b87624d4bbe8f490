#include "mainwindow/search.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>

#include "matching/price.h"
#include "text/text.h"

namespace search {

namespace {

bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// True when no character of an NFKC text but ASCII letters can change under lower-casing:
// every other character is kana, kanji, CJK punctuation or one of the symbol blocks
// (punctuation, arrows, box drawing, shapes) that have no case. Japanese mail is
// nearly all of this.
bool caseless_after_nfkc(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x80 || (c >= 0x80 && c <= 0xBF)) continue;  // ASCII, or inside a sequence
    if (c >= 0xE3 && c <= 0xE9) continue;                // U+3000..U+9FFF
    if (c == 0xE2 && i + 1 < n) {
      const unsigned char d = p[i + 1];
      if (d <= 0x83 || d == 0x86 || d == 0x87 || (d >= 0x94 && d <= 0x9F)) continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string normalize(std::string_view s) {
  // ASCII is its own NFKC form; only its capitals change.
  if (ascii_only(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // text::lower(text::nfkc(s)), computed on the UTF-8 directly: every row body goes
  // through here on each load, and the round trip through UTF-16 would double the time.
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 4)) return text::lower(text::nfkc(s));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return text::lower(text::nfkc(s));
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  std::string composed;
  composed.reserve(s.size());
  {
    icu::StringByteSink<std::string> sink(&composed);
    nfkc->normalizeUTF8(0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return text::lower(text::nfkc(s));
  if (caseless_after_nfkc(composed)) {
    for (char& c : composed)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return composed;
  }
  const std::string_view src = composed;
  std::string out;
  out.reserve(src.size());
  icu::StringByteSink<std::string> sink(&out);
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(src.data(), static_cast<int32_t>(src.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return text::lower(text::nfkc(s));
  return out;
}

Terms make_terms(std::string_view subject, const std::vector<std::string>& bodies,
                 std::string_view price) {
  Terms t;
  const std::string s = text::trim(subject);
  if (!s.empty()) t.subject = normalize(s);
  for (const auto& b : bodies) {
    const std::string term = text::trim(b);
    if (!term.empty()) t.bodies.push_back(normalize(term));
  }
  t.price = matching::parse_price_input(price);
  return t;
}

RowKeys make_keys(const app::ClassificationRow& row) {
  RowKeys k;
  k.time = row.time;
  k.subject = row.subject;
  k.body_size = row.body.size();
  k.norm_subject = normalize(row.subject);
  k.norm_body = normalize(row.body);
  return k;
}

void RowIndex::clear() {
  // Freeing the texts of many rows is left to another thread.
  if (keys_.size() >= 2000) std::thread([old = std::move(keys_)]() mutable { old = {}; }).detach();
  keys_.clear();
}

void RowIndex::rebuild(const std::vector<app::ClassificationRow>& rows) {
  clear();
  keys_.resize(rows.size());
  std::size_t bytes = 0;
  for (const auto& r : rows) bytes += r.body.size() + r.subject.size();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers =
      bytes < (1u << 20) ? 1u : std::min<unsigned>({cores, 16u, static_cast<unsigned>(rows.size())});
  if (workers <= 1) {
    for (std::size_t i = 0; i < rows.size(); ++i) keys_[i] = make_keys(rows[i]);
    return;
  }
  // Pure computation on distinct slots; joined before returning.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t start = next.fetch_add(64);
      if (start >= rows.size()) return;
      const std::size_t stop = std::min(rows.size(), start + 64);
      for (std::size_t i = start; i < stop; ++i) keys_[i] = make_keys(rows[i]);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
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
    if (!keys.prices) keys.prices = matching::extract_price(row.body);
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
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = bytes < (8u << 20) ? 1 : std::min<std::size_t>({cores, 16, rows.size()});
  std::vector<char> hit(rows.size(), 0);
  auto work = [&](std::size_t w) {
    const std::size_t from = rows.size() * w / workers, to = rows.size() * (w + 1) / workers;
    for (std::size_t i = from; i < to; ++i) hit[i] = row_matches(terms, index.at(i, rows[i]), rows[i], project);
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
  work(0);
  for (auto& t : pool) t.join();
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (hit[i]) hits.push_back(i);
  return hits;
}

}  // namespace search
